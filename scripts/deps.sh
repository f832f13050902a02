#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing. Usage: deps.sh [extra packages...]
set -euo pipefail

# help2man makes the man pages; file and dpkg-dev are what cpack -G DEB needs (dpkg-shlibdeps, the
# packages' dependencies); abigail-tools checks the exported ABI (a test of the native suite).
packages=(cmake make g++ pkg-config libtinyxml-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
          libcpp-httplib-dev nlohmann-json3-dev libturbojpeg0-dev libpng-dev libxml2-dev libssl-dev socat help2man
          file dpkg-dev abigail-tools "$@")

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
