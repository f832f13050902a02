#!/usr/bin/env bash
# The ONVIF service (sensorsim serve --onvif) driven by a real third-party client: the `onvif` package from
# the npm registry, pinned in tests/onvif/package-lock.json, on Node.js from Debian when the machine has none.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  bash scripts/deps.sh nodejs npm
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_TESTS=ON
cmake --build build -j"$(nproc)" --target sensorsim
grep -q '^SENSORSIM_ONVIF_BUILT:INTERNAL=ON' build/CMakeCache.txt || {
  echo "18-onvif: sensorsim was built without the ONVIF service" >&2
  exit 1
}

# Exactly the locked versions, nothing else; node_modules stays beside the lock (ignored by git).
(cd tests/onvif && npm ci --no-audit --no-fund)
SENSORSIM="$PWD/build/tools/sensorsim/sensorsim" node --test tests/onvif/onvif.test.js
