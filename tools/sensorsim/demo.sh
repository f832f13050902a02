#!/usr/bin/env bash
# A short tour of sensorsim on a fresh device root: settings, ISP traffic, schemes by the clock, restart, reset,
# the running camera.
# Usage: tools/sensorsim/demo.sh PATH/TO/sensorsim
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PATH/TO/sensorsim" >&2
  exit 2
fi
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
root="$(mktemp -d "${TMPDIR:-/tmp}/sensorsim-demo.XXXXXX")"
trap 'rm -rf "$root"' EXIT

step=0
heading() {
  step=$((step + 1))
  printf '\n== %d. %s\n' "$step" "$1"
}

# One run: the command line as a user types it, then what it prints.
run() {
  printf '$ sensorsim %s\n' "$*"
  "$bin" --root "$root" "$@"
}

# One run serving a whole script, read from standard input.
run_script() {
  local script
  script="$(cat)"
  printf '$ sensorsim %s --script - <<END\n%s\nEND\n' "$*" "$script"
  printf '%s\n' "$script" | "$bin" --root "$root" "$@" --script -
}

heading "A fresh camera: the first run makes the device root from the sample tree"
run --device camera --clock 12:00 status

heading "The controls of one tab, as the user interface would build them"
run --clock 12:00 controls Image

heading "Change a few settings, see what reached the ISP, and store them"
run_script --clock 12:00 <<'END'
set brightness=60 KEY_CONTRAST=40 (2384,1)
isp-log
flush
END

heading "A timed scheme: scheme 0 for the day, scheme 2 for the evening, switched by the clock"
run_script --clock 12:00 <<'END'
# Out of the box scheme 0 is timed for the whole day, so no other scheme could win: shorten it.
mode manual
set KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=18
flush
scheme 2
set KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=18 KEY_SCHEME_END_HOUR=24 brightness=30
flush
mode auto
clock 19:30
wait 5
status
END

heading "Restart: a second run on the same root finds the stored settings"
run --clock 12:00 get brightness contrast mirror
run --clock 20:15 get brightness

heading "Bad input is refused before the library is asked"
run --clock 12:00 scheme 7 || echo "(exit status $?)"

heading "Factory settings"
run --clock 12:00 reset
run --clock 19:30 status
run --clock 19:30 get brightness contrast mirror

heading "The running camera: a server keeps the controller, later runs talk to it"
printf '$ sensorsim --clock 12:00 serve &\n'
"$bin" --root "$root" --clock 12:00 serve &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$root"' EXIT
# The server answers once its socket is there.
until [ -S "$root/tmp/sensorsim.sock" ]; do
  kill -0 "$server" 2>/dev/null || { echo "the server did not start" >&2; exit 1; }
  sleep 0.05
done
run set brightness=77
run get brightness
run set brightness=101 || echo "(exit status $?)"
run stop
wait "$server"
run --clock 12:00 get brightness
