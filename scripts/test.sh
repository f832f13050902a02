#!/usr/bin/env bash
# Builds everything and runs the whole test suite: every step in scripts/test.d, in order.
# Usage: scripts/test.sh [step-name-pattern]   e.g. scripts/test.sh native
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
pattern="${1:-}"
for step in scripts/test.d/*.sh; do
  case "$(basename "$step")" in *"$pattern"*) ;; *) continue ;; esac
  echo "=== test step: $(basename "$step" .sh)"
  bash "$step"
done
