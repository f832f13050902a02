#!/usr/bin/env bash
# Runs a command (a test suite) with a /tmp of its own and fails when the command leaves anything in it:
# every test removes what it makes under /tmp. Usage: scripts/own-tmp.sh COMMAND [ARGS...]
# As root the command runs in its own mount and process namespaces (a fresh tmpfs on /tmp, the mounts its
# tests make gone with it); after it ends, the step waits until the last process it left (a death-test
# child's cleanup helper) is gone, then lists what is left. Without root, or where the kernel refuses the
# namespaces, it runs the command as it is and says that /tmp goes unchecked.
set -euo pipefail

if [ "${PRAXEL_OWN_TMP_INSIDE:-}" = 1 ]; then
  mount -t tmpfs -o mode=1777 praxel-tmp /tmp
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
  existing=(/tmp/*)
  if [ ${#existing[@]} -gt 0 ]; then
    echo "own-tmp: the tests left in /tmp:" >&2
    ls -ld "${existing[@]}" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
fi

if [ "$(id -u)" -eq 0 ] &&
   unshare --mount --pid --fork --mount-proc --propagation private mount -t tmpfs praxel-tmp /tmp 2>/dev/null; then
  PRAXEL_OWN_TMP_INSIDE=1 exec unshare --mount --pid --fork --mount-proc --propagation private \
    bash "$0" "$@"
fi
echo "own-tmp: not root or no namespaces here: runs without checking what the tests leave in /tmp" >&2
exec "$@"
