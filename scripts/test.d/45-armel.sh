#!/usr/bin/env bash
# The ARMv5TE boards (ARM926EJ-S): cross build for armel and the whole suite under qemu-arm -cpu arm926,
# same count as native. PRAXEL_ARMEL_SYSROOT=1 takes TinyXML and the image codecs from the private sysroot
# even where their packages would install, and so leaves dpkg's state as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
step=45-armel
source scripts/cross-suite.sh
cross=build-armel

# Debian's cross compiler, user-mode emulator and the armel GoogleTest (headers and sources only).
cross_install armel g++-arm-linux-gnueabi qemu-user libgtest-dev:armel libgmock-dev:armel

# TinyXML's and the image codecs' armel builds need the armel C library, and all architectures must carry the
# same version of it: where the host's is a newer point release than any armel build, the packages do not
# install. Then they are downloaded and unpacked into a sysroot of this build's own, outside dpkg's knowledge.
libraries=(libtinyxml-dev:armel libturbojpeg0-dev:armel libpng-dev:armel)
missing=()
for pkg in "${libraries[@]}"; do installed "$pkg" || missing+=("$pkg"); done
sysroot_args=()
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${PRAXEL_ARMEL_SYSROOT:-0}" = 0 ] && apt-get install -s -qq "${missing[@]}" >/dev/null 2>&1; then
    cross_install armel "${missing[@]}"
  else
    sysroot="$PWD/$cross/sysroot"
    lib="$sysroot/usr/lib/arm-linux-gnueabi"
    if [ ! -f "$sysroot/usr/include/tinyxml.h" ] || [ ! -f "$sysroot/usr/include/turbojpeg.h" ]; then
      echo "$step: unpacking the armel packages of TinyXML, libjpeg-turbo and libpng into $sysroot"
      rm -rf "$sysroot" && mkdir -p "$sysroot"
      # Run as root, apt fetches as its own user, who must be able to write the download folder.
      debs=$(mktemp -d)
      [ "$(id -u)" -ne 0 ] || chown _apt "$debs" 2>/dev/null || true
      (cd "$debs" && apt-get download -qq libtinyxml-dev:armel libtinyxml2.6.2v5:armel libturbojpeg0-dev:armel \
        libturbojpeg0:armel libpng-dev:armel libpng16-16:armel zlib1g-dev:armel zlib1g:armel)
      for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
      rm -rf "$debs"
      # Links that name an absolute path (zlib's libz.so) mean the same path inside the sysroot; and zlib
      # lies in /lib, where the linker and the loader look beside the others.
      find "$sysroot" -type l | while read -r link; do
        target=$(readlink "$link")
        case "$target" in /*) ln -sfn "$sysroot$target" "$link" ;; esac
      done
      for so in "$sysroot"/lib/arm-linux-gnueabi/libz.so*; do [ -e "$so" ] && ln -sf "$so" "$lib/"; done
    fi
    # libpng needs zlib: the link finds it through -rpath-link, the programs under qemu through an RPATH
    # that (unlike RUNPATH) also serves the libraries they load.
    links="-Wl,--disable-new-dtags -Wl,-rpath,$lib -Wl,-rpath-link,$lib"
    sysroot_args=(-DTINYXML_INCLUDE_DIR="$sysroot/usr/include" -DTINYXML_LIBRARY="$lib/libtinyxml.so"
                  -DTURBOJPEG_INCLUDE_DIR="$sysroot/usr/include" -DTURBOJPEG_LIBRARY="$lib/libturbojpeg.so"
                  -DPNG_PNG_INCLUDE_DIR="$sysroot/usr/include" -DPNG_LIBRARY="$lib/libpng16.so"
                  -DZLIB_INCLUDE_DIR="$sysroot/usr/include" -DZLIB_LIBRARY="$lib/libz.so"
                  -DCMAKE_EXE_LINKER_FLAGS="$links" -DCMAKE_SHARED_LINKER_FLAGS="$links")
  fi
fi

status=0
cross_suite "$cross" arm-linux-gnueabi.cmake "${sysroot_args[@]}" || status=$?
exit "$status"
