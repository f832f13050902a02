#!/usr/bin/env bash
# Runs the application built against the first release's headers on a fresh copy of the sample device tree.
# Usage: run_released_app.sh PROGRAM SAMPLE_TREE [LAUNCHER]
set -euo pipefail
program="$1"
tree="$2"
launcher="${3:-}"

root="$(mktemp -d "${TMPDIR:-/tmp}/released_app.XXXXXX")"
trap 'rm -rf "$root"' EXIT
cp -r "$tree"/. "$root"
# A device second lasts 0.01 s here: init's first iteration and the thread's stop take no real seconds.
if [ -n "$launcher" ]; then
  SENSOR_ROOT="$root" SENSOR_WAIT_SCALE=0.01 "$launcher" "$program"
else
  SENSOR_ROOT="$root" SENSOR_WAIT_SCALE=0.01 "$program"
fi
