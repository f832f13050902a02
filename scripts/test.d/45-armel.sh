#!/usr/bin/env bash
# The ARMv5TE boards (ARM926EJ-S): cross build for armel and the whole suite under qemu-arm -cpu arm926,
# same count as native. PRAXEL_ARMEL_SYSROOT=1 takes TinyXML from the private sysroot even where its
# package would install, and so leaves dpkg's state as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
step=45-armel
source scripts/cross-suite.sh
cross=build-armel

# Debian's cross compiler, user-mode emulator and the armel GoogleTest (headers and sources only).
cross_install armel g++-arm-linux-gnueabi qemu-user libgtest-dev:armel libgmock-dev:armel

# TinyXML's armel build needs the armel C library, and all architectures must carry the same version of it:
# where the host's is a newer point release than any armel build, the package does not install. Then its
# two packages are downloaded and unpacked into a sysroot of this build's own, outside dpkg's knowledge.
tinyxml=()
if ! installed libtinyxml-dev:armel; then
  if [ "${PRAXEL_ARMEL_SYSROOT:-0}" = 0 ] && apt-get install -s -qq libtinyxml-dev:armel >/dev/null 2>&1; then
    cross_install armel libtinyxml-dev:armel
  else
    sysroot="$PWD/$cross/sysroot"
    if [ ! -f "$sysroot/usr/include/tinyxml.h" ]; then
      echo "$step: unpacking TinyXML's armel packages into $sysroot"
      rm -rf "$sysroot" && mkdir -p "$sysroot"
      # Run as root, apt fetches as its own user, who must be able to write the download folder.
      debs=$(mktemp -d)
      [ "$(id -u)" -ne 0 ] || chown _apt "$debs" 2>/dev/null || true
      (cd "$debs" && apt-get download -qq libtinyxml-dev:armel libtinyxml2.6.2v5:armel)
      for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
      rm -rf "$debs"
    fi
    tinyxml=(-DTINYXML_INCLUDE_DIR="$sysroot/usr/include"
             -DTINYXML_LIBRARY="$sysroot/usr/lib/arm-linux-gnueabi/libtinyxml.so")
  fi
fi

status=0
cross_suite "$cross" arm-linux-gnueabi.cmake "${tinyxml[@]}" || status=$?
exit "$status"
