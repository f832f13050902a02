#!/usr/bin/env bash
# The install as an application sees it: cmake --install into a temporary prefix, the example camera
# application built against it by the CMake package and by pkg-config and run, the build as a subproject of
# another project, the Debian packages and their control fields, and the API reference without warnings.
# PRAXEL_DEB_INSTALL=1 also installs the packages into this machine with apt, builds the example against
# /usr and removes them again (for a throwaway CI machine).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"
# Output is matched as grep -q PATTERN <<<"$(COMMAND)", never COMMAND | grep -q: grep ends at the first match,
# and under pipefail the SIGPIPE of a command still writing would fail the check now and then.
bash scripts/deps.sh doxygen help2man dpkg-dev file
jobs="${PRAXEL_JOBS:-$(nproc)}"

work="$(mktemp -d "${TMPDIR:-/tmp}/praxel-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "15-install: $*" >&2; exit 1; }

# --- Build for /usr (as the packages install) and install into a temporary prefix instead.
cmake -S . -B build-install -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DPRAXEL_TESTS=OFF
cmake --build build-install -j"$jobs"
prefix="$work/prefix"
cmake --install build-install --prefix "$prefix"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build-install/CMakeCache.txt)"
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"

for f in include/praxel/ISensorController.h include/praxel/SensorTypes.h include/praxel/ia_ioctrl.h \
         include/praxel/VideoStreamModule.h include/praxel/simhost.h include/praxel/simisp.h \
         "$libdir/libpraxel.so" "$libdir/libqvhost.so.1" "$libdir/libsimisp.so.1" \
         "$libdir/cmake/praxel/praxelConfig.cmake" "$libdir/cmake/praxel/praxelConfigVersion.cmake" \
         "$libdir/pkgconfig/praxel.pc" "$libdir/pkgconfig/praxel-sim.pc" \
         bin/sensorsim bin/ispcheck share/man/man1/sensorsim.1.gz share/man/man1/ispcheck.1.gz \
         share/praxel/device/hd1/moduleConfig/moduleConfig.xml share/praxel/machines/camera.ini \
         share/doc/praxel/README.md; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
soname="$(readelf -d "$prefix/$libdir/libpraxel.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libpraxel.so.1" ] || fail "libpraxel.so has SONAME '$soname'"
[ "$(readlink "$prefix/$libdir/libpraxel.so.1")" = "libpraxel.so.1.0" ] || fail "libpraxel.so.1 does not name the versioned file"

# The installed sensorsim runs where it lies and makes roots from the sample tree installed beside it.
out="$("$prefix/bin/sensorsim" --root "$work/cam" --clock 12:00 get brightness 2>&1)" || fail "installed sensorsim: $out"
grep -q "from $prefix/share/praxel/device" <<<"$out" || fail "installed sensorsim did not take the installed tree: $out"
grep -qE '^KEY_BRIGHTNESS +34 +50$' <<<"$out" || fail "installed sensorsim: $out"
for page in sensorsim ispcheck; do
  for section in SYNOPSIS DESCRIPTION ENVIRONMENT; do
    grep -q "^\.SH $section" <<<"$(gzip -dc "$prefix/share/man/man1/$page.1.gz")" || fail "man page $page.1 lacks $section"
  done
done
grep -qF "=> $prefix/bin/../$libdir/libsimisp.so.1" <<<"$(ldd "$prefix/bin/ispcheck")" || fail "ispcheck does not load the installed libsimisp"

# --- The example against the install: CMake package, pkg-config through CMake, pkg-config with make.
tree="$prefix/share/praxel/device"
cmake -S examples -B "$work/ex-package" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/ex-package"
bash examples/check_camera_app.sh "$work/ex-package/camera_app" "$tree"

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
cmake -S examples -B "$work/ex-pkgconfig" -DPRAXEL_EXAMPLE_PKGCONFIG=ON
cmake --build "$work/ex-pkgconfig"
bash examples/check_camera_app.sh "$work/ex-pkgconfig/camera_app" "$tree"

mkdir "$work/ex-make"
cp examples/camera_app.cpp examples/Makefile "$work/ex-make"
make -C "$work/ex-make"
LD_LIBRARY_PATH="$prefix/$libdir" bash examples/check_camera_app.sh "$work/ex-make/camera_app" "$tree"
# The README's minimal program, as the README gives it, builds by pkg-config against the install and runs.
awk '/^## Calling it from your application/ {inside = 1} inside && /^```cpp/ {code = 1; next}
     code && /^```/ {exit} code {print}' README.md >"$work/readme_app.cpp"
[ -s "$work/readme_app.cpp" ] || fail "no program in the README's section \"Calling it from your application\""
c++ -std=c++11 -Wall -Werror -Wno-unused-parameter -o "$work/readme_app" "$work/readme_app.cpp" \
  $(pkg-config --cflags --libs praxel praxel-sim) || fail "the README's program does not build"
mkdir "$work/readme-root"
cp -r "$tree"/. "$work/readme-root"
SENSOR_ROOT="$work/readme-root" SENSOR_WAIT_SCALE=0.05 LD_LIBRARY_PATH="$prefix/$libdir" "$work/readme_app" >/dev/null ||
  fail "the README's program failed on the sample tree"
out="$("$prefix/bin/sensorsim" --root "$work/readme-root" --clock 12:00 get brightness contrast mirror 2>&1)"
grep -qE '^KEY_BRIGHTNESS +34 +60$' <<<"$out" && grep -qE '^KEY_CONTRAST +2353 +40$' <<<"$out" &&
  grep -qE '^KEY_MIRROR +2384 +1 ' <<<"$out" || fail "the README's program did not store its settings: $out"
unset PKG_CONFIG_PATH

# --- Without the sim component (libpraxel1 and libpraxel-dev alone), an application that asks for it is told
# which package brings it.
cmake --install build-install --prefix "$work/nosim" --component lib >/dev/null
cmake --install build-install --prefix "$work/nosim" --component dev >/dev/null
mkdir "$work/wants-sim"
cat >"$work/wants-sim/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.18)
project(wants_sim LANGUAGES CXX)
find_package(praxel 1.0 REQUIRED COMPONENTS sim)
END
if out="$(cmake -S "$work/wants-sim" -B "$work/wants-sim/build" -DCMAKE_PREFIX_PATH="$work/nosim" 2>&1)"; then
  fail "find_package(praxel COMPONENTS sim) succeeded without the sim component"
fi
grep -q "the Debian package praxel-tools" <<<"$(tr -s " \n" "  " <<<"$out")" || fail "a missing sim component does not name its package: $out"

# --- praxel as add_subdirectory() of an application's project: no tests or tools of its own there.
mkdir "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.18)
project(parent LANGUAGES CXX)
add_subdirectory("$repo" praxel)
add_executable(camera_app "$repo/examples/camera_app.cpp")
target_link_libraries(camera_app PRIVATE praxel::praxel praxel::simisp praxel::simhost)
END
cmake -S "$work/parent" -B "$work/parent/build"
cmake --build "$work/parent/build" -j"$jobs"
[ ! -e "$work/parent/build/praxel/tests" ] && [ ! -e "$work/parent/build/praxel/tools" ] ||
  fail "the subproject built its tests or tools"
bash examples/check_camera_app.sh "$work/parent/build/camera_app" "$repo/sim/device"

# --- Debian packages.
rm -f build-install/*.deb build-install/*.ddeb
(cd build-install && cpack -G DEB)
debs=(build-install/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, got: ${debs[*]}"
field() { dpkg-deb -f "build-install/$1"_*.deb "$2"; }
version="$(field libpraxel1 Version)"
[ "$(field libpraxel1 Package)" = libpraxel1 ] || fail "no libpraxel1 package"
grep -q 'libtinyxml' <<<"$(field libpraxel1 Depends)" || fail "libpraxel1 does not depend on TinyXML: $(field libpraxel1 Depends)"
for pkg in libpraxel-dev praxel-tools; do
  grep -qF "libpraxel1 (= $version)" <<<"$(field "$pkg" Depends)" || fail "$pkg does not depend on libpraxel1 (= $version)"
done
grep -q 'libc6' <<<"$(field praxel-tools Depends)" || fail "praxel-tools lacks its shared-library dependencies"
contents() { dpkg-deb -c "build-install/$1"_*.deb | awk '{print $6}'; }
grep -qx "./usr/$libdir/libpraxel.so.1.0" <<<"$(contents libpraxel1)" || fail "libpraxel1 lacks the library"
grep -q 'include/' <<<"$(contents libpraxel1)" && fail "libpraxel1 carries headers"
grep -qx './usr/include/praxel/ISensorController.h' <<<"$(contents libpraxel-dev)" || fail "libpraxel-dev lacks the headers"
grep -qx "./usr/$libdir/pkgconfig/praxel.pc" <<<"$(contents libpraxel-dev)" || fail "libpraxel-dev lacks praxel.pc"
grep -qx "./usr/$libdir/cmake/praxel/praxelConfig.cmake" <<<"$(contents libpraxel-dev)" || fail "libpraxel-dev lacks the CMake package"
grep -qx './usr/bin/sensorsim' <<<"$(contents praxel-tools)" || fail "praxel-tools lacks sensorsim"
grep -qx './usr/share/praxel/device/hd1/moduleConfig/moduleConfig.xml' <<<"$(contents praxel-tools)" || fail "praxel-tools lacks the sample tree"
grep -qx "./usr/$libdir/libsimisp.so.1.0" <<<"$(contents praxel-tools)" || fail "praxel-tools lacks the simulated ISP"

# What the packages install is stripped; the debug information is in a -dbgsym package beside each, found
# by the build id of the program or library it belongs to.
for pkg in libpraxel1 praxel-tools; do
  dbgsym=(build-install/"$pkg"-dbgsym_*.ddeb)
  [ -f "${dbgsym[0]}" ] || fail "no $pkg-dbgsym package"
  dpkg-deb -x "build-install/$pkg"_*.deb "$work/strip-$pkg"
  dpkg-deb -x "${dbgsym[0]}" "$work/strip-$pkg"
  while IFS= read -r elf; do
    ! grep -q '\.debug_info' <<<"$(readelf -S "$elf")" || fail "$pkg: ${elf#"$work/strip-$pkg"} is not stripped"
    id="$(readelf -n "$elf" | sed -n 's/.*Build ID: *//p')"
    [ -n "$id" ] || fail "$pkg: ${elf#"$work/strip-$pkg"} has no build id"
    debug="$work/strip-$pkg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    grep -q '\.debug_info' <<<"$(readelf -S "$debug" 2>/dev/null)" || fail "$pkg: no debug information for ${elf#"$work/strip-$pkg"}"
  done < <(find "$work/strip-$pkg/usr" -path '*/usr/lib/debug' -prune -o -type f -exec sh -c \
             'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)
done
grep -qx './usr/share/man/man1/sensorsim.1.gz' <<<"$(contents praxel-tools)" || fail "praxel-tools lacks the compressed man page"
grep -qF '\fB\-\-root\fR' <<<"$(gzip -dc "$work/strip-praxel-tools/usr/share/man/man1/sensorsim.1.gz")" ||
  fail "the packaged man page of sensorsim lacks its options"

# Unpacked together the packages make a tree the example builds and runs against.
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
cmake -S examples -B "$work/ex-deb" -DCMAKE_PREFIX_PATH="$work/unpacked/usr"
cmake --build "$work/ex-deb"
bash examples/check_camera_app.sh "$work/ex-deb/camera_app" "$work/unpacked/usr/share/praxel/device"

# apt resolves the packages' dependencies from this machine's archive (a dry run unless asked for more).
apt-get install -s "${debs[@]/#/./}" >/dev/null || fail "apt cannot install the packages"
if [ "${PRAXEL_DEB_INSTALL:-0}" = 1 ]; then
  apt-get install -y "${debs[@]/#/./}"
  cmake -S examples -B "$work/ex-system"
  cmake --build "$work/ex-system"
  bash examples/check_camera_app.sh "$work/ex-system/camera_app" /usr/share/praxel/device
  sensorsim --root "$work/cam-system" status >/dev/null
  apt-get remove -y libpraxel1 libpraxel-dev praxel-tools
fi

# --- The API reference: doxygen over include/ and platform/, every warning an error.
cmake --build build-install --target praxel_doc
[ -s build-install/doc/html/index.html ] || fail "no API reference"
echo "15-install: all checks passed"
