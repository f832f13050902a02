#!/usr/bin/env bash
# Checks that every step of scripts/test.d works in the repository root wherever it is started: its opening
# lines (comments, set, cd) are run, as the step itself would run them, from another folder, and must land
# in the root. Usage: test_steps.sh REPOSITORY
set -euo pipefail
repo=$(cd "$1" && pwd -P)
status=0

# check STEP FOLDER PATH: the step's opening lines, started as PATH ($0) in FOLDER, end in the root.
check() {
  local opening landed
  # The lines before the step's first real command.
  opening=$(awk '/^[[:space:]]*(#.*)?$/ || /^set / || /^cd / { print; next } { exit }' "$1")
  landed=$(cd "$2" && bash -c "$opening"$'\npwd -P' "$3")
  if [ "$landed" != "$repo" ]; then
    echo "$(basename "$1"), started as $3 in $2, works in $landed, not in the repository root"
    status=1
  fi
}

for step in "$repo"/scripts/test.d/*.sh; do
  check "$step" / "$step"                                            # by absolute path, from outside
  check "$step" "$repo/sim" "../scripts/test.d/$(basename "$step")"  # by relative path, from a subfolder
done
exit $status
