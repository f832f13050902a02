#!/usr/bin/env bash
# The camera's own target: cross build for 32-bit ARM and the whole suite under qemu-arm, same count as native.
set -euo pipefail
cd "$(dirname "$0")/../.."
step=40-armhf
source scripts/cross-suite.sh

# Debian's cross compiler, user-mode emulator and the armhf builds of the libraries the suite links.
cross_install armhf g++-arm-linux-gnueabihf qemu-user libtinyxml-dev:armhf libgtest-dev:armhf libgmock-dev:armhf \
  libturbojpeg0-dev:armhf libpng-dev:armhf

status=0
cross_suite build-armhf arm-linux-gnueabihf.cmake || status=$?
exit "$status"
