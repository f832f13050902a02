# Shared by the cross steps (scripts/test.d/40-armhf.sh, 45-armel.sh): installs, the cross build and its suite
# under qemu, and the check that it runs as many tests as the native build. Sourced, not run.

jobs=$(nproc)
native=build

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "$step: need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# cross_install ARCH PACKAGE...: adds the foreign architecture and installs the packages that are missing.
cross_install() {
  local arch=$1 pkg missing=()
  shift
  for pkg in "$@"; do installed "$pkg" || missing+=("$pkg"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$step: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# cross_suite BUILD TOOLCHAIN [CMAKE ARGS...]: builds everything into BUILD, runs the suite under the
# toolchain's emulator, compares the count with the native build's; returns non-zero on any failure.
cross_suite() {
  local cross=$1 toolchain=$2 status=0
  shift 2
  # Called where a failure does not end the script (set -e is off in a function called before ||), so
  # each build step returns by itself: a suite must never run on the programs of an earlier build.
  cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRAXEL_TESTS=ON -DPRAXEL_BENCH=OFF -DPRAXEL_FUZZ=OFF "$@" || return 1
  cmake --build "$cross" -j"$jobs" || return 1

  # The suite discovers its cases by running each test program, so under qemu too; a run that fails still
  # goes on to the count below, and the step fails at the end.
  bash scripts/own-tmp.sh ctest --test-dir "$cross" -j"$jobs" --output-on-failure || status=$?

  # The count to match is the native build's of the same sources. The native step has built it in CI;
  # run alone, this step builds it (without running it) so the comparison still means something.
  if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_TESTS=ON || return 1
  fi
  cmake --build "$native" -j"$jobs" || return 1

  local cross_count native_count
  cross_count=$(test_count "$cross")
  native_count=$(test_count "$native")
  echo "$step: $cross tests: ${cross_count:-none}, native tests: ${native_count:-none}"
  if [ -z "$cross_count" ] || [ "$cross_count" != "$native_count" ]; then
    echo "$step: the build in $cross does not run the same tests as the native build" >&2
    status=1
  fi
  return "$status"
}

test_count() {
  ctest --test-dir "$1" -N | sed -n 's/^Total Tests: *\([0-9][0-9]*\).*/\1/p'
}
