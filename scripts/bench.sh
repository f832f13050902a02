#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs them: a console table, and every run as JSON in
# build-bench/bench-results.json. Usage: scripts/bench.sh [benchmark flags...], e.g. --benchmark_filter=ApplyScheme
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPRAXEL_BENCH=ON -DPRAXEL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target praxel_bench

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
out=build-bench/bench-results.json
build-bench/bench/praxel_bench --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo "results: $out"
