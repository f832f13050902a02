#!/usr/bin/env bash
# The control panel (sensorsim serve --http): its JSON API, and the page in headless chromium under selenium.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Debian's browser, its WebDriver and selenium for Debian's own python3, beside the build's packages
# (deps.sh runs apt-get update before it installs anything).
bash scripts/deps.sh chromium chromium-driver python3-selenium
# The page's accessibility check: axe-core from the npm registry, as tests/panel/package-lock.json pins it,
# with Debian's node and npm where the machine has none.
command -v npm >/dev/null || bash scripts/deps.sh nodejs npm
(cd tests/panel && npm ci --ignore-scripts --no-audit --no-fund)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_TESTS=ON
cmake --build build -j"$(nproc)" --target sensorsim
grep -q '^SENSORSIM_PANEL_BUILT:INTERNAL=ON' build/CMakeCache.txt || {
  echo "17-panel: sensorsim was built without the control panel" >&2
  exit 1
}

# python3-selenium belongs to Debian's interpreter, whatever python3 comes first on PATH.
SENSORSIM="$PWD/build/tools/sensorsim/sensorsim" bash scripts/own-tmp.sh /usr/bin/python3 -m unittest discover -s tests/panel -p 'test_*.py' -v
