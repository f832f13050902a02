#!/usr/bin/env bash
# The README's two commands as a newcomer runs them: a fresh minimal Debian bookworm (debootstrap, variant
# minbase, into build-debootstrap/), this commit cloned into root's home (/root, mode 0700: another user
# cannot reach the build folder there), then `bash scripts/demo.sh` (started from another folder) and the
# native test step as root.
# Whatever the scripts fail to install fails the step, and so does a test skipped for something missing.
# The system's /proc, /sys and /dev are mounted in a mount namespace of the step's own and unmounted by a
# trap; the namespace takes them along if the step is killed, and the folder goes at the end.
# PRAXEL_DEBOOTSTRAP_MIRROR names another Debian mirror; PRAXEL_DEBOOTSTRAP_KEEP=1 keeps the folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"
fail() { echo "80-debootstrap: $*" >&2; exit 1; }

if [ "${PRAXEL_DEBOOTSTRAP_INSIDE:-}" = 1 ]; then
  # Inside the step's mount namespace: the chroot's mounts, the two commands, the unmount.
  system=$1
  trap 'umount -R "$system/dev" "$system/sys" "$system/proc" 2>/dev/null || true' EXIT
  mount -t proc proc "$system/proc"
  mount -t sysfs sysfs "$system/sys"
  mount --rbind /dev "$system/dev"
  mount --make-rslave "$system/dev"
  chroot "$system" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI="${CI:-}" TERM=dumb /bin/bash -c \
    'set -euo pipefail
     echo "=== in the fresh system, from /tmp: bash /root/praxel/scripts/demo.sh"
     cd /tmp
     bash /root/praxel/scripts/demo.sh </dev/null
     echo "=== in the fresh system, in the checkout: bash scripts/test.sh native"
     cd /root/praxel
     bash scripts/test.sh native </dev/null'
  exit 0
fi

[ "$(id -u)" -eq 0 ] || fail "debootstrap and chroot need root"
bash scripts/deps.sh debootstrap git
mirror="${PRAXEL_DEBOOTSTRAP_MIRROR:-http://deb.debian.org/debian}"
folder="$repo/build-debootstrap"
system="$folder/system"
# Nothing is mounted under the folder outside the step's namespace, so removing it cannot reach the host.
cleanup() { [ "${PRAXEL_DEBOOTSTRAP_KEEP:-0}" = 1 ] || rm -rf --one-file-system "$folder"; }
trap cleanup EXIT
rm -rf --one-file-system "$folder"
mkdir -p "$folder"

echo "80-debootstrap: a minimal bookworm from $mirror"
debootstrap --variant=minbase bookworm "$system" "$mirror" >"$folder/debootstrap.log" 2>&1 ||
  { tail -20 "$folder/debootstrap.log" >&2; fail "debootstrap failed"; }
# A fresh installation's archives: the release, its updates and its security fixes.
cat >"$system/etc/apt/sources.list" <<END
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
END
cp -L /etc/resolv.conf "$system/etc/resolv.conf"
[ "$(stat -c %a "$system/root")" = 700 ] || fail "the fresh system's /root is not of mode 0700"

# The checkout as a newcomer has it: this commit, cloned into root's home.
git clone --quiet --no-hardlinks "$repo" "$system/root/praxel"
git -C "$system/root/praxel" checkout --quiet "$(git rev-parse HEAD)"

status=0
PRAXEL_DEBOOTSTRAP_INSIDE=1 unshare --mount --propagation private bash "$0" "$system" 2>&1 |
  tee "$folder/run.log" || status=$?
[ "$status" -eq 0 ] || fail "the two commands failed in the fresh system (exit status $status)"
grep -q "100% tests passed" "$folder/run.log" || fail "the native suite did not pass in the fresh system"
# A test that skips for a missing program or package hides a missing install step.
log="$system/root/praxel/build/Testing/Temporary/LastTest.log"
[ -f "$log" ] || fail "no test log in the fresh system"
if grep -nE "not installed|not built|installs it" "$log" >&2; then
  fail "tests were skipped for something the scripts did not install"
fi
echo "80-debootstrap: the two commands passed on a fresh bookworm, as root, from /root"
