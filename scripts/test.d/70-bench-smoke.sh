#!/usr/bin/env bash
# The benchmarks built and run once each with a tiny minimum time, so that they cannot rot, and their three
# targets checked. The commands of a diff switch and the heap after init are exact figures. The cost of applying
# a pair is a timing, but one measured against its floor in alternation, so machine load falls on both sides of
# the ratio; it is judged on the median of five short repetitions.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPRAXEL_BENCH=ON -DPRAXEL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target praxel_bench
bench=build-bench/bench/praxel_bench
"$bench" --benchmark_min_time=0.01 --praxel_enforce=commands,heap
"$bench" --benchmark_filter='^ApplyScheme/control:level1$' --benchmark_min_time=0.01 --benchmark_repetitions=5 \
  --benchmark_display_aggregates_only=true --praxel_enforce=perpair
