#!/usr/bin/env bash
# memcheck over the lifecycle: init, every host operation, uinit and init again, and the fault paths.
# Any memory error or a definitely or indirectly lost block fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
bash scripts/deps.sh valgrind
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=Debug -DPRAXEL_TESTS=ON >/dev/null
cmake --build build-valgrind -j"$jobs" --target lifecycle_test faults_test soak_test

# Each run: suite and the tests of it that memcheck walks; the sensor thread runs in all of them. While a
# parameter reset runs, the sensor thread iterates without pause; memcheck's default scheduler then starves
# the resetting thread for minutes, so threads take turns (--fair-sched).
runs=(
  "lifecycle_test *"
  "faults_test *"
  "soak_test LifecycleWalk.*"
)
mkdir -p build-valgrind/memcheck
pids=()
for run in "${runs[@]}"; do
  read -r suite filter <<<"$run"
  (
    valgrind --tool=memcheck --fair-sched=yes --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --show-leak-kinds=definite,indirect --track-origins=yes --child-silent-after-fork=yes \
      --log-file="build-valgrind/memcheck/$suite.log" \
      "build-valgrind/tests/$suite" --gtest_filter="$filter" >"build-valgrind/memcheck/$suite.out" 2>&1
  ) &
  pids+=($!)
done
failed=0
for i in "${!runs[@]}"; do
  read -r suite filter <<<"${runs[$i]}"
  if wait "${pids[$i]}"; then
    echo "memcheck $suite ($filter): $(grep -m1 'ERROR SUMMARY' "build-valgrind/memcheck/$suite.log" | sed 's/^==[0-9]*== //')"
  else
    failed=1
    echo "memcheck $suite ($filter): FAILED"
    tail -40 "build-valgrind/memcheck/$suite.out"
    grep -v '^==[0-9]*== *$' "build-valgrind/memcheck/$suite.log" | tail -80
  fi
done
exit "$failed"
