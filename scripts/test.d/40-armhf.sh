#!/usr/bin/env bash
# The camera's own target: cross build for 32-bit ARM and the whole suite under qemu-arm, same count as native.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=$(nproc)
triple=arm-linux-gnueabihf
native=build
cross=build-armhf

# Debian's cross compiler, user-mode emulator and the armhf builds of the libraries the suite links.
packages=(g++-$triple qemu-user libtinyxml-dev:armhf libgtest-dev:armhf libgmock-dev:armhf)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "40-armhf: need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "40-armhf: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx armhf || $sudo dpkg --add-architecture armhf
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPRAXEL_TESTS=ON -DPRAXEL_BENCH=OFF -DPRAXEL_FUZZ=OFF
cmake --build "$cross" -j"$jobs"

# The suite discovers its cases by running each test program, so under qemu too; a run that fails still
# goes on to the count below, and the step fails at the end.
status=0
ctest --test-dir "$cross" -j"$jobs" --output-on-failure || status=$?

# The count to match is the native build's of the same sources. The native step has built it in CI;
# run alone, this step builds it (without running it) so the comparison still means something.
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_TESTS=ON
fi
cmake --build "$native" -j"$jobs"

count() {
  ctest --test-dir "$1" -N | sed -n 's/^Total Tests: *\([0-9][0-9]*\).*/\1/p'
}
armhf_count=$(count "$cross")
native_count=$(count "$native")
echo "40-armhf: armhf tests: ${armhf_count:-none}, native tests: ${native_count:-none}"
if [ -z "$armhf_count" ] || [ "$armhf_count" != "$native_count" ]; then
  echo "40-armhf: the armhf build does not run the same tests as the native build" >&2
  status=1
fi
exit "$status"
