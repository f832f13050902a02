#!/usr/bin/env bash
# The benchmarks built and run once each, so that they cannot rot, and their targets checked on figures that
# do not depend on the machine's load: counts.
#
# 1. Natively, every benchmark once with a tiny minimum time: the exact figures (the commands of a diff
#    switch, the heap after init, the peak heap of init and of the style query against TinyXML's own work
#    for them, no allocation while applying pairs) are enforced; the timings are reported.
# 2. Under qemu-x86_64 with the counting plugin (bench/count/praxel_count.cpp): every benchmark again, its
#    instructions and every system call it makes counted per thread. Enforced: the system calls of applying
#    pairs, by number, against the mandated ones; the cost of a whole scheme against its re-reads; the own
#    work of applying pairs at most 1.05 of the raw floor's cost, with and without the control file; the
#    codec's instructions per byte; and the exact figures once more. The environment is fixed and empty but
#    for PATH, since the C library's getenv walks all of it.
# 3. The picture against JPEG (below), and sensorsim's serving costs (bench/sensorsim_bench.cpp): natively
#    with their timings side by side (reported), then counted under qemu: the socket server's whole work for
#    a set or get line against one parse of the merged style (enforced).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh qemu-user
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPRAXEL_BENCH=ON -DPRAXEL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target praxel_bench praxel_count picture_bench
bench=build-bench/bench/praxel_bench

echo "70-bench-smoke: native run (timings reported)"
"$bench" --benchmark_min_time=0.01 --praxel_enforce=commands,heap,peakheap,allocs

echo "70-bench-smoke: counted run under qemu-x86_64"
env -i PATH=/usr/bin:/bin qemu-x86_64 -plugin build-bench/bench/praxel_count.so "$bench" --benchmark_min_time=0 \
  --praxel_enforce=commands,heap,peakheap,allocs,syscalls,perpair,owntime,codec

# The simulated camera's picture against the JPEG encoding of the same frame: timed natively (reported),
# counted under the plugin (enforced: a frame's render at most 2 x the instructions of its encoding).
echo "70-bench-smoke: the picture against JPEG, natively (times reported)"
build-bench/bench/picture_bench
echo "70-bench-smoke: the picture against JPEG, counted under qemu-x86_64"
env -i PATH=/usr/bin:/bin qemu-x86_64 -plugin build-bench/bench/praxel_count.so build-bench/bench/picture_bench \
  --praxel_enforce=picture

if grep -q '^SENSORSIM_PANEL_BUILT:INTERNAL=ON' build-bench/CMakeCache.txt; then
  cmake --build build-bench -j"$(nproc)" --target sensorsim_bench
  echo "70-bench-smoke: sensorsim serving, native run (timings reported)"
  build-bench/bench/sensorsim_bench --benchmark_min_time=0.05
  echo "70-bench-smoke: sensorsim serving, counted run under qemu-x86_64"
  env -i PATH=/usr/bin:/bin qemu-x86_64 -plugin build-bench/bench/praxel_count.so build-bench/bench/sensorsim_bench \
    --benchmark_filter=Count --benchmark_min_time=0 --sensorsim_enforce_counts
elif [ "${CI:-}" = true ]; then
  echo "70-bench-smoke: sensorsim was built without its panel, so its serving benchmark cannot run" >&2
  exit 1
else
  echo "70-bench-smoke: sensorsim without its panel (cpp-httplib, nlohmann-json): its serving benchmark skipped"
fi
