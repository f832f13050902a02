#!/usr/bin/env bash
# The exported ABI of libpraxel.so against the baselines committed in abi/ (README "Compatibility").
# Usage: scripts/abi.sh check LIBRARY     fails unless the library keeps the ABI its SONAME promises
#        scripts/abi.sh baseline LIBRARY  writes abi/libpraxel-VERSION.abi, the ABI of a new version
# LIBRARY is a libpraxel.so built for x86-64 with debug information (RelWithDebInfo).
# PRAXEL_ABI_TREE names another tree whose abi/ and docs/debian/changelog count (the CI step's variants use it).
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${PRAXEL_ABI_TREE:-.}"
mode="${1:-}"
lib="${2:-}"
[ -n "$mode" ] && [ -f "$lib" ] || { echo "usage: scripts/abi.sh check|baseline LIBRARY" >&2; exit 2; }
command -v abidiff >/dev/null || { echo "abi: abidiff missing: install Debian's abigail-tools" >&2; exit 2; }

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
major="${soname##*.so.}"
real=$(readlink -f "$lib")
version="${real##*.so.}"   # libpraxel.so.1.0: 1.0
case "$soname" in libpraxel.so.[0-9]*) ;; *) echo "abi: $lib has the SONAME '$soname', not libpraxel.so.N" >&2; exit 2 ;; esac
[ "$(readelf -h "$lib" | sed -n 's/.*Machine: *//p')" = "Advanced Micro Devices X86-64" ] ||
  { echo "abi: the baselines describe the x86-64 build; the 32-bit layout is pinned by the library's static_asserts" >&2; exit 2; }
# The host's services stay undefined: their ABI is the host's. No locations or build paths, so that a
# baseline made in one checkout compares with a library built in another.
abidw_options=(--no-show-locs --no-corpus-path --no-comp-dir-path --drop-undefined-syms --no-elf-needed)
diff_options=(--suppressions "$tree/abi/praxel.suppr" --no-show-locs)

policy="Within one SONAME a new version may only add to the ABI: it comes with a renewed baseline
(scripts/abi.sh baseline, after raising the project's VERSION) and an entry in docs/debian/changelog. Any
other change (a member, a size, a signature, a removed export) takes a new SONAME: a new major VERSION, its
baseline and its changelog entry."

if [ "$mode" = baseline ]; then
  out="$tree/abi/libpraxel-$version.abi"
  [ ! -e "$out" ] || { echo "abi: $out exists: a released version's baseline is never rewritten; raise the VERSION" >&2; exit 1; }
  abidw "${abidw_options[@]}" --out-file "$out" "$lib"
  # The translation units by their paths in the source tree, not in the checkout that made the baseline.
  sed -i "s|path='$(pwd)/|path='|; s|path='$(cd "$tree" && pwd)/|path='|" "$out"
  echo "abi: wrote $out ($soname); add the entry for $version, naming $soname, to docs/debian/changelog"
  exit 0
fi
[ "$mode" = check ] || { echo "usage: scripts/abi.sh check|baseline LIBRARY" >&2; exit 2; }

mapfile -t baselines < <(ls "$tree"/abi/libpraxel-"$major".*.abi 2>/dev/null | sort -V)
[ ${#baselines[@]} -gt 0 ] || { echo "abi: no baseline for $soname in abi/" >&2; echo "$policy" >&2; exit 1; }
newest="${baselines[-1]}"
newest_version="${newest##*/libpraxel-}"; newest_version="${newest_version%.abi}"
status=0
if [ "$newest_version" != "$version" ]; then
  echo "abi: the library is version $version, the newest baseline of $soname is $newest_version" >&2; status=1
fi
grep -q "soname='$soname'" "$newest" || { echo "abi: $newest is not the ABI of $soname" >&2; status=1; }
# The version's entry in the changelog (Debian's form, shipped in the packages) names the SONAME.
entry=$(awk -v head="praxel ($version) " 'index($0, head) == 1 { on = 1; next } on && /^ -- / { exit } on' \
  "$tree/docs/debian/changelog")
grep -qF "$soname" <<<"$entry" ||
  { echo "abi: docs/debian/changelog has no entry 'praxel ($version)' that names $soname" >&2; status=1; }

# The newest baseline: nothing changed, nothing added.
if ! report=$(abidiff "${diff_options[@]}" "$newest" "$lib"); then
  echo "abi: $lib differs from $newest:" >&2; echo "$report" >&2; status=1
fi
# Every earlier version of this SONAME: the library offers all of it, unchanged (additions are allowed).
for older in "${baselines[@]:0:${#baselines[@]}-1}"; do
  if ! report=$(abidiff "${diff_options[@]}" --no-added-syms "$older" "$lib"); then
    echo "abi: $lib breaks what $older promised under the same SONAME:" >&2; echo "$report" >&2; status=1
  fi
done
if [ $status -ne 0 ]; then echo "$policy" >&2; exit 1; fi
echo "abi: $lib ($soname, version $version) keeps the ABI of ${baselines[*]}"
