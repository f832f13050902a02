#!/usr/bin/env bash
# The benchmarks built and run once each with a tiny minimum time, so that they cannot rot, and their targets
# checked. Exact figures first: the commands of a diff switch, the heap after init, the system calls and heap
# allocations of applying pairs; and the text codec's time per byte at 1 MB against 1 KB. Then the timings,
# each measured against its floor in alternation, so machine load falls on both sides of the ratio, and
# judged on least times over many calls and the median of three repetitions: the cost of a pair against its
# re-reads, and the library's own time against the raw floor; a timed miss is measured again, up to three runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPRAXEL_BENCH=ON -DPRAXEL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target praxel_bench
bench=build-bench/bench/praxel_bench
"$bench" --benchmark_min_time=0.01 --praxel_enforce=commands,heap,syscalls,allocs,codec
# A timing on a shared machine can miss by a hair when something else runs beside it; a library that does
# pointless work misses every time. So a miss is measured again, and only three misses in a row fail.
for run in 1 2 3; do
  if "$bench" --benchmark_filter='^(ApplyScheme|DiffSwitch|Pair)/.*control:(absent|level1)/' \
    --benchmark_min_time=0.1 --benchmark_repetitions=3 --benchmark_display_aggregates_only=true \
    --praxel_enforce=perpair,owntime; then
    exit 0
  fi
  echo "70-bench-smoke: a timed target missed in run $run of 3"
done
echo "70-bench-smoke: the timed targets missed in three runs in a row" >&2
exit 1
