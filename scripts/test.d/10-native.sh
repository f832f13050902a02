#!/usr/bin/env bash
# The native build and the whole GoogleTest suite under CTest.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_TESTS=ON
cmake --build build -j"$jobs"
bash scripts/own-tmp.sh ctest --test-dir build -j"$jobs" --output-on-failure
