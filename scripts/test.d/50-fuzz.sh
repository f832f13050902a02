#!/usr/bin/env bash
# Every fuzz target for a bounded time (PRAXEL_FUZZ_SECONDS, 60 by default), all at once.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh all "${PRAXEL_FUZZ_SECONDS:-60}"
