#!/usr/bin/env bash
# Static analysis of the library (src/, platform/) and the sim (sim/host, sim/isp, sim/picture): clang-tidy with the
# root's .clang-tidy and cppcheck, over the build's compile commands. Any finding fails the step; a false
# positive is silenced where it stands (NOLINT(check) or cppcheck-suppress), with its reason on that line.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=$(nproc)
lint=build-lint

bash scripts/deps.sh clang-tidy cppcheck

# Configuring is enough: compile_commands.json holds every flag, and nothing needs building first. Without
# GCC's -mtls-dialect, which clang-tidy's front end does not know (the sources are the same either way).
cmake -S . -B "$lint" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DPRAXEL_TESTS=OFF -DPRAXEL_TOOLS=OFF -DPRAXEL_INSTALL=OFF -DPRAXEL_TLS_DESCRIPTORS=OFF >/dev/null

files=(src/*.cpp sim/host/*.cpp sim/isp/*.cpp sim/picture/*.cpp)
status=0

# The project's headers come in through these files; system headers stay out of the report.
echo "05-lint: clang-tidy over ${#files[@]} files"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\n' "${files[@]}" |
  xargs -P"$jobs" -n1 clang-tidy -p "$lint" --quiet --warnings-as-errors='*' >"$report" 2>/dev/null || status=1
if grep -q -E '(warning|error):' "$report"; then
  cat "$report"
  status=1
elif [ "$status" -ne 0 ]; then
  echo "05-lint: clang-tidy failed without a finding" >&2
fi

echo "05-lint: cppcheck over the same files"
filters=()
for f in "${files[@]}"; do filters+=("--file-filter=$f"); done
cppcheck --project="$lint/compile_commands.json" "${filters[@]}" -j"$jobs" --quiet \
  --enable=warning,portability,performance --inconclusive --std=c++11 --inline-suppr \
  --error-exitcode=1 --template='{file}:{line}:{column}: {severity}: {message} [{id}]' || status=1

# A suppression names its check and gives its reason on the same line: "NOLINT(check): reason",
# "NOLINTNEXTLINE(check): reason", "cppcheck-suppress id ; reason". A bare or unexplained one is a finding.
sources=("${files[@]}" include/*.h platform/*.h src/*.h sim/host/*.h sim/include/*.h sim/picture/*.h)
unexplained=$(grep -n -E 'NOLINT|cppcheck-suppress' "${sources[@]}" |
  grep -v -E 'NOLINT(NEXTLINE)?\([A-Za-z0-9.,*-]+\): [^ ]|cppcheck-suppress [A-Za-z0-9]+ ; [^ ]' || true)
if [ -n "$unexplained" ]; then
  echo "05-lint: suppressions without a check or a reason:" >&2
  echo "$unexplained" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "05-lint: no findings"
exit "$status"
