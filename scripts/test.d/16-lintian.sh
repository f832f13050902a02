#!/usr/bin/env bash
# The Debian packages as a distribution's checker sees them: lintian over the three packages and their
# -dbgsym packages, built as scripts/test.d/15-install.sh builds them (in build-install, for /usr). Any error
# or warning fails the step; an override needs its reason written above it in docs/debian/PACKAGE.lintian-
# overrides, and an override that no longer matches anything fails the step too.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh lintian
jobs="${PRAXEL_JOBS:-$(nproc)}"
fail() { echo "16-lintian: $*" >&2; exit 1; }

cmake -S . -B build-install -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DPRAXEL_TESTS=OFF >/dev/null
cmake --build build-install -j"$jobs" >/dev/null
rm -f build-install/*.deb build-install/*.ddeb
(cd build-install && cpack -G DEB >/dev/null)
packages=(build-install/*.deb build-install/*.ddeb)
[ ${#packages[@]} -eq 5 ] || fail "expected 3 packages and 2 -dbgsym packages, got: ${packages[*]}"

# Every override in the sources carries its reason: a comment right above its first line.
for overrides in docs/debian/*.lintian-overrides; do
  [ -e "$overrides" ] || continue
  awk -v file="$overrides" '/^#/ {reason = 1; next} /^[^#]/ && !reason {print file ": an override without its reason: " $0; bad = 1}
                            /^$/ {reason = 0} END {exit bad}' "$overrides" || fail "overrides without a reason"
done

# The info tags (shown, not failing) include an override that matched nothing.
report="$(lintian --fail-on error,warning --display-info "${packages[@]}" 2>&1)" || {
  echo "$report" >&2
  fail "lintian found errors or warnings"
}
if grep -E 'unused-override|mismatched-override' <<<"$report" >&2; then
  fail "an override matches nothing: remove it"
fi
echo "16-lintian: lintian found no error and no warning in ${packages[*]}"
