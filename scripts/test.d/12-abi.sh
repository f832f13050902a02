#!/usr/bin/env bash
# The exported ABI: abidiff (Debian's abigail-tools) of the built libpraxel.so against the baselines in abi/,
# under the policy of README "Compatibility" (scripts/abi.sh). Then the check shows that it catches what it
# is for: variants of this tree (a member added, an exported signature changed, an export removed, an export
# added without a renewed baseline) are each built and must fail it; a member that grows the class must stop
# the build.
set -euo pipefail
cd "$(dirname "$0")/../.."
step=12-abi
jobs=$(nproc)
bash scripts/deps.sh

library_only=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAXEL_SIM=OFF -DPRAXEL_TOOLS=OFF -DPRAXEL_TESTS=OFF
              -DPRAXEL_EXAMPLES=OFF -DPRAXEL_INSTALL=OFF -DPRAXEL_BENCH=OFF -DPRAXEL_FUZZ=OFF)
cmake -S . -B build-abi "${library_only[@]}" >/dev/null
cmake --build build-abi -j"$jobs" --target praxel
bash scripts/abi.sh check build-abi/libpraxel.so

variants=build-abi/variants
rm -rf "$variants"
mkdir -p "$variants"
status=0

# variant NAME EXPECT PATTERN EDIT...: a copy of the tree with the edits (FILE|OLD|NEW, each OLD found once),
# built; EXPECT is "check" (the ABI check fails, its report matching PATTERN), "build" (the build fails with
# PATTERN), or "renewed-fails" / "renewed-passes": the variant is version 1.1 with its own baseline and
# changelog entry, and the check must fail naming PATTERN (a change within the SONAME) or pass (an addition).
variant() {
  local name=$1 expect=$2 pattern=$3 edit file old new tree
  shift 3
  tree="$variants/$name"
  mkdir -p "$tree"
  cp -r CMakeLists.txt cmake include platform src docs abi "$tree/"
  for edit in "$@"; do
    IFS='|' read -r file old new <<<"$edit"
    if [ "$(grep -cF -- "$old" "$tree/$file")" != 1 ]; then
      echo "$step: variant $name: '$old' does not stand once in $file" >&2; status=1; return
    fi
    python3 - "$tree/$file" "$old" "$new" <<'PY'
import sys
path, old, new = sys.argv[1:4]
text = open(path).read()
open(path, "w").write(text.replace(old, new.replace("\\n", "\n"), 1))
PY
  done
  local log="$tree.log"
  cmake -S "$tree" -B "$tree/build" "${library_only[@]}" >"$log" 2>&1
  if ! cmake --build "$tree/build" -j"$jobs" --target praxel >>"$log" 2>&1; then
    if [ "$expect" = build ] && grep -qE -- "$pattern" "$log"; then
      echo "$step: variant $name: the build stops, as it must"
    else
      echo "$step: variant $name: the build failed unexpectedly" >&2; tail -20 "$log" >&2; status=1
    fi
    return
  fi
  if [ "$expect" = build ]; then echo "$step: variant $name: built, but the layout check should have stopped it" >&2; status=1; return; fi
  case "$expect" in renewed-*)
    PRAXEL_ABI_TREE="$tree" bash scripts/abi.sh baseline "$tree/build/libpraxel.so" >>"$log" 2>&1
    { printf 'praxel (1.1) unstable; urgency=medium\n\n  * The variant, libpraxel.so.1.\n\n'
      printf ' -- praxel developers <praxel@example.org>  Fri, 25 Dec 2026 00:00:00 +0000\n\n'
      cat "$tree/docs/debian/changelog"; } >"$tree/changelog.new"
    mv "$tree/changelog.new" "$tree/docs/debian/changelog" ;;
  esac
  if PRAXEL_ABI_TREE="$tree" bash scripts/abi.sh check "$tree/build/libpraxel.so" >>"$log" 2>&1; then
    if [ "$expect" = renewed-passes ]; then echo "$step: variant $name: passes, as it must"; return; fi
    echo "$step: variant $name: the ABI check passed it" >&2; status=1
  elif [ "$expect" = renewed-passes ]; then
    echo "$step: variant $name: the ABI check refused an addition with its baseline and changelog entry" >&2
    tail -20 "$log" >&2; status=1
  elif grep -qE -- "$pattern" "$log"; then
    echo "$step: variant $name: caught by the ABI check"
  else
    echo "$step: variant $name: the ABI check failed without naming the change ('$pattern')" >&2; tail -20 "$log" >&2; status=1
  fi
}

variant member-added check "data member insertion" \
  'include/ISensorController.h|    bool m_bLprMode;|    bool m_bLprMode;\n    bool m_bAbiProbe;'
variant signature-changed check "return type changed" \
  'include/SensorTypes.h|SNS_API int keyval_correct(|SNS_API long keyval_correct(' \
  'src/SensorKeyVal.cpp|SNS_API int keyval_correct(|SNS_API long keyval_correct('
variant export-removed check "Removed function.*|isLprMode" \
  'include/SensorTypes.h|SNS_API bool isLprMode(|bool isLprMode(' \
  'src/ISensorController.cpp|SNS_API bool isLprMode(|bool isLprMode('
variant export-added check "Added function" \
  'src/ISensorController.cpp|SNS_API bool isLprMode(|SNS_API int abiProbeAdded() { return 0; }\n\nSNS_API bool isLprMode('
# Renewing the baseline does not make a change compatible: within the SONAME only additions pass.
variant removal-renewed renewed-fails "breaks what .*libpraxel-1.0.abi promised" \
  'CMakeLists.txt|project(praxel VERSION 1.0|project(praxel VERSION 1.1' \
  'include/SensorTypes.h|SNS_API bool isLprMode(|bool isLprMode(' \
  'src/ISensorController.cpp|SNS_API bool isLprMode(|bool isLprMode('
variant addition-renewed renewed-passes "" \
  'CMakeLists.txt|project(praxel VERSION 1.0|project(praxel VERSION 1.1' \
  'src/ISensorController.cpp|SNS_API bool isLprMode(|SNS_API int abiProbeAdded() { return 0; }\n\nSNS_API bool isLprMode('
variant class-grown build "ISensorController is [0-9]+ bytes" \
  'include/ISensorController.h|    bool m_bLprMode;|    bool m_bLprMode;\n    int m_anAbiProbe[4];'

[ $status -eq 0 ] && echo "$step: the ABI is the baseline's, and the check catches each kind of change"
exit $status
