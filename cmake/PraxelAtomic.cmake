# praxel::atomic: libatomic for the targets that keep 8-byte atomics, where the processor has no instructions for them.
# ARMv5 (the ARM926 boards) has none, and GCC leaves such loads and stores to libatomic; x86-64 and ARMv7
# have them, and there nothing is linked. A link check finds out, so no target name has to be known here.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(PRAXEL_ATOMIC8_SOURCE [[
#include <atomic>
#include <cstdint>
std::atomic<std::int64_t> counter(0);
std::atomic<double> seconds(0.0);
int main() {
  seconds.store(seconds.load() + 1.0);
  return static_cast<int>(counter.fetch_add(1) + counter.load());
}
]])

cmake_push_check_state(RESET)
check_cxx_source_compiles("${PRAXEL_ATOMIC8_SOURCE}" PRAXEL_ATOMIC8_WITHOUT_LIBATOMIC)
if(NOT PRAXEL_ATOMIC8_WITHOUT_LIBATOMIC)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${PRAXEL_ATOMIC8_SOURCE}" PRAXEL_ATOMIC8_WITH_LIBATOMIC)
  if(NOT PRAXEL_ATOMIC8_WITH_LIBATOMIC)
    message(FATAL_ERROR "8-byte atomics link neither by themselves nor with libatomic")
  endif()
endif()
cmake_pop_check_state()

add_library(praxel_atomic INTERFACE)
add_library(praxel::atomic ALIAS praxel_atomic)
if(NOT PRAXEL_ATOMIC8_WITHOUT_LIBATOMIC)
  target_link_libraries(praxel_atomic INTERFACE atomic)
endif()
