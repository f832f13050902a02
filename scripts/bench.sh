#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs them.
# Usage: scripts/bench.sh [--counted | --arch armhf|armel] [benchmark flags...]
#   (none)        natively, 5 repetitions: a console table, and every run as JSON in build-bench/bench-results.json
#   --counted     once under qemu-x86_64 with the counting plugin: instructions and every system call
#   --arch ARCH   cross-built for armhf or armel (build-bench-ARCH) and run once under qemu-arm with the plugin
# Any Google Benchmark flag passes through, e.g. --benchmark_filter=ApplyScheme.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=native
arch=
case "${1:-}" in
  --counted) mode=counted; shift ;;
  --arch) mode=cross; arch="${2:?--arch needs armhf or armel}"; shift 2 ;;
esac

bash scripts/deps.sh qemu-user
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPRAXEL_BENCH=ON -DPRAXEL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target praxel_bench praxel_count
plugin="$PWD/build-bench/bench/praxel_count.so"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
case "$mode" in
  native)
    out=build-bench/bench-results.json
    build-bench/bench/praxel_bench --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
      --benchmark_out="$out" --benchmark_out_format=json "$@"
    echo "results: $out"
    ;;
  counted)
    # The C library's getenv walks the whole environment: an empty one keeps the counts the same everywhere.
    env -i PATH=/usr/bin:/bin qemu-x86_64 -plugin "$plugin" build-bench/bench/praxel_bench --benchmark_min_time=0 "$@"
    ;;
  cross)
    case "$arch" in
      armhf) triple=arm-linux-gnueabihf; cpu=() ;;
      armel) triple=arm-linux-gnueabi; cpu=(-cpu arm926) ;;
      *) echo "bench.sh: --arch takes armhf or armel, not $arch" >&2; exit 2 ;;
    esac
    build="build-bench-$arch"
    # Debian's cross compiler and the target's TinyXML and Google Benchmark. Where the target's packages do
    # not install beside the host's C library (armel, a point release apart), they are unpacked into a
    # sysroot of this build's own, outside dpkg's knowledge, as the armel suite does for TinyXML.
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
    bash scripts/deps.sh "g++-$triple"
    extra=()
    libs=/lib
    if ! dpkg-query -W -f='${Status}' "libbenchmark-dev:$arch" 2>/dev/null | grep -q "install ok installed" &&
       ! apt-get install -y -qq --no-install-recommends "libbenchmark-dev:$arch" "libtinyxml-dev:$arch" >/dev/null 2>&1; then
      sysroot="$PWD/$build/sysroot"
      if [ ! -f "$sysroot/usr/include/benchmark/benchmark.h" ]; then
        rm -rf "$sysroot" && mkdir -p "$sysroot"
        debs=$(mktemp -d)
        [ "$(id -u)" -ne 0 ] || chown _apt "$debs" 2>/dev/null || true
        (cd "$debs" && apt-get download -qq "libbenchmark-dev:$arch" "libbenchmark1debian:$arch" \
          "libtinyxml-dev:$arch" "libtinyxml2.6.2v5:$arch")
        for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
        rm -rf "$debs"
      fi
      extra=(-Dbenchmark_DIR="$sysroot/usr/lib/$triple/cmake/benchmark" -DTINYXML_INCLUDE_DIR="$sysroot/usr/include"
             -DTINYXML_LIBRARY="$sysroot/usr/lib/$triple/libtinyxml.so")
      libs="/lib:$sysroot/usr/lib/$triple"
    fi
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DPRAXEL_BENCH=ON -DPRAXEL_TESTS=OFF -DPRAXEL_TOOLS=OFF -DPRAXEL_EXAMPLES=OFF -DPRAXEL_INSTALL=OFF \
      "${extra[@]}" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target praxel_bench
    # As cmake/qemu-armhf.sh runs the suite: the cross tree's loader and C library, one build of both.
    env -i PATH=/usr/bin:/bin qemu-arm "${cpu[@]}" -L "/usr/$triple" -E LD_LIBRARY_PATH="$libs" -plugin "$plugin" \
      "$build/bench/praxel_bench" --benchmark_min_time=0 "$@"
    ;;
esac
