#!/usr/bin/env bash
# Runs a command (a test suite) with a /tmp of its own and fails when the command leaves anything in it:
# every test removes what it makes under /tmp. Usage: scripts/own-tmp.sh COMMAND [ARGS...]
# As root the command runs in its own mount and process namespaces (a fresh tmpfs on /tmp, the mounts its
# tests make gone with it); after it ends, the step waits until the last process it left (a death-test
# child's cleanup helper) is gone, then lists what is left. Without root, or where the kernel refuses the
# namespaces, it runs the command as it is and says that /tmp goes unchecked.
# A checkout or working folder that itself lies under /tmp (a clone in /tmp/x) stays in sight: its folder
# directly under /tmp is mounted again on the fresh tmpfs and is not counted as left behind.
set -euo pipefail

if [ "${PRAXEL_OWN_TMP_INSIDE:-}" = 1 ]; then
  # The kept folders are opened before the tmpfs hides them and mounted again through their descriptors
  # (-c: the kernel follows /proc/self/fd/N to the folder itself, not to its name, which the tmpfs covers).
  kept=()
  [ -z "${PRAXEL_OWN_TMP_KEEP:-}" ] || mapfile -t kept <<< "$PRAXEL_OWN_TMP_KEEP"
  fds=()
  for folder in "${kept[@]}"; do
    exec {fd}<"$folder"
    fds+=("$fd")
  done
  mount -t tmpfs -o mode=1777 praxel-tmp /tmp
  for i in "${!kept[@]}"; do
    mkdir -p "${kept[$i]}"
    mount -c --bind "/proc/self/fd/${fds[$i]}" "${kept[$i]}"
    fd=${fds[$i]}
    exec {fd}<&-
  done
  cd "$PRAXEL_OWN_TMP_CWD"
  status=0
  "$@" || status=$?
  # This shell is the namespace's first process: what the command left running comes back to it.
  for ((tries = 0; tries < 600; tries++)); do
    others=()
    for entry in /proc/[0-9]*; do
      [ "${entry#/proc/}" = "$$" ] || others+=("${entry#/proc/}")
    done
    [ ${#others[@]} -eq 0 ] && break
    sleep 0.1
  done
  shopt -s nullglob dotglob
  existing=()
  for entry in /tmp/*; do
    left=1
    for folder in "${kept[@]}"; do [ "$entry" != "$folder" ] || left=0; done
    [ "$left" = 0 ] || existing+=("$entry")
  done
  if [ ${#existing[@]} -gt 0 ]; then
    echo "own-tmp: the tests left in /tmp:" >&2
    ls -ld "${existing[@]}" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
fi

# The folder directly under /tmp that holds PATH, if PATH lies under /tmp.
folder_under_tmp() {
  case "$1" in
    /tmp/?*) local rest=${1#/tmp/}; echo "/tmp/${rest%%/*}" ;;
  esac
}

if [ "$(id -u)" -eq 0 ] &&
   unshare --mount --pid --fork --mount-proc --propagation private mount -t tmpfs praxel-tmp /tmp 2>/dev/null; then
  keep=$(for path in "$(cd "$(dirname "$0")/.." && pwd -P)" "$(pwd -P)"; do folder_under_tmp "$path"; done |
         sort -u)
  PRAXEL_OWN_TMP_KEEP=$keep PRAXEL_OWN_TMP_CWD=$(pwd -P) PRAXEL_OWN_TMP_INSIDE=1 exec unshare --mount --pid --fork --mount-proc --propagation private \
    bash "$0" "$@"
fi
echo "own-tmp: not root or no namespaces here: runs without checking what the tests leave in /tmp" >&2
exec "$@"
