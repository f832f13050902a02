#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs a short scripted tour of the simulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_TESTS=OFF
cmake --build build -j"$(nproc)" --target sensorsim
exec bash tools/sensorsim/demo.sh build/tools/sensorsim/sensorsim
