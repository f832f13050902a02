#!/usr/bin/env bash
# The whole test suite under ThreadSanitizer: the sensor thread against the host's threads; any report fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=thread"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Tsan -DPRAXEL_TESTS=ON \
  -DCMAKE_CXX_FLAGS_TSAN="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS_TSAN="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS_TSAN="-fsanitize=thread"
cmake --build build-tsan -j"$jobs"
# Death tests re-run their binary instead of forking a copy of a process that already has threads,
# which ThreadSanitizer does not follow.
export GTEST_DEATH_TEST_STYLE=threadsafe
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
bash scripts/own-tmp.sh ctest --test-dir build-tsan -j"$jobs" --output-on-failure
