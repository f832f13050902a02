#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them side by side for a bounded time; fails on any crash or report.
# Usage: bash scripts/fuzz.sh [target|all] [seconds]   e.g. bash scripts/fuzz.sh merge 3600
# The corpus each run grows is kept in build-fuzz/corpus/<target>, so longer local runs build on earlier ones;
# the committed seeds in fuzz/corpus/<target> are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
which_target="${1:-all}"
seconds="${2:-60}"
build=build-fuzz

bash scripts/deps.sh clang libclang-rt-14-dev
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz -DPRAXEL_FUZZ=ON \
  -DPRAXEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all

targets=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  name=${name#fuzz_}
  if [ "$which_target" = all ] || [ "$which_target" = "$name" ]; then targets+=("$name"); fi
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz target named '$which_target'" >&2; exit 2; }

echo "fuzzing ${targets[*]} for ${seconds}s each, side by side"
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/fuzz-artifacts/$t"
  # A target's dictionary (fuzz/<target>.dict) hands it the numbers that matter, such as command numbers.
  dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="fuzz/$t.dict"); fi
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$build/fuzz-artifacts/$t/" "$build/corpus/$t" "fuzz/corpus/$t" \
    >"$build/fuzz-$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
printf '%-12s %14s %8s  %s\n' target executions corpus result
for t in "${targets[@]}"; do
  rc=0
  wait "${pids[$t]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log" | tail -1)
  units=$(ls "$build/corpus/$t" | wc -l)
  if [ "$rc" -eq 0 ]; then result=ok; else result="FAILED (exit $rc)"; failed=1; fi
  printf '%-12s %14s %8s  %s\n' "$t" "${runs:-?}" "$units" "$result"
done

if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    if grep -qE 'ERROR:|fuzz check failed|runtime error|SUMMARY:' "$build/fuzz-$t.log"; then
      echo "=== $t: $build/fuzz-$t.log (reproducer in $build/fuzz-artifacts/$t/)"
      grep -E -A40 'ERROR:|fuzz check failed|runtime error' "$build/fuzz-$t.log" | head -80
    fi
  done
  exit 1
fi
