#!/usr/bin/env bash
# Runs the example camera application on a fresh copy of a sample device tree and checks what it did:
# the settings read back, the mirror reached the video module, the scheme file was stored, and without a
# device root the simulated host refuses to start it.
# Usage: check_camera_app.sh PROGRAM SAMPLE_TREE [LAUNCHER]
set -euo pipefail
program="$1"
tree="$2"
launcher="${3:-}"

root="$(mktemp -d "${TMPDIR:-/tmp}/camera_app.XXXXXX")"
trap 'rm -rf "$root"' EXIT
cp -r "$tree"/. "$root"

run() { if [ -n "$launcher" ]; then "$launcher" "$program"; else "$program"; fi; }

fail() {
  echo "check_camera_app: $1" >&2
  printf '%s\n' "$out" >&2
  exit 1
}

# A device second lasts 0.05 s here, so that stopping the sensor thread takes no real seconds.
out="$(SENSOR_ROOT="$root" SENSOR_WAIT_SCALE=0.05 run 2>&1)" || fail "the program failed on the sample tree"
grep -qx 'module 2100 (max_scheme=4)(sensor=imx290)(lens=motor)(isInfrared=1)' <<<"$out" || fail "wrong module"
grep -qx 'get (34,60)(2384,1)' <<<"$out" || fail "the settings did not read back"
grep -qx 'video: sensor setting 2384 is now 1' <<<"$out" || fail "the mirror did not reach the video module"
grep -qx 'stored scheme 0' <<<"$out" || fail "no stored scheme"
grep -qE '^style document: [1-9][0-9]* bytes$' <<<"$out" || fail "no style document"
grep -qx 'done' <<<"$out" || fail "did not finish"

# The flushed scheme lies in its file: 8-byte little-endian pairs, among them brightness 60 (key 34).
scheme="$root/mnt/mtd/code/config_file/sensor0.cfg"
[ -s "$scheme" ] || fail "no scheme file $scheme"
grep -qE '^ +34 +60$' <<<"$(od -An -v -tu4 -w8 "$scheme")" || fail "the scheme file lacks brightness 60"

# Without a root the sim refuses with its one line, and the program stops at the first file it reads.
if out="$(env -u SENSOR_ROOT bash -c "$(declare -f run); launcher='$launcher' program='$program' run" 2>&1)"; then
  fail "the program ran without a device root"
fi
grep -qx "the simulated host keeps the device's files under a device root: set SENSOR_ROOT=DIR" <<<"$out" ||
  fail "no refusal line without a device root"
echo "camera_app: all checks passed"
