#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer: any report fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Asan -DPRAXEL_TESTS=ON \
  -DCMAKE_CXX_FLAGS_ASAN="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS_ASAN="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS_ASAN="-fsanitize=address,undefined"
cmake --build build-asan -j"$jobs"
# halt_on_error stops at the first report; a test that ends in a report fails under CTest.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
bash scripts/own-tmp.sh ctest --test-dir build-asan -j"$jobs" --output-on-failure
