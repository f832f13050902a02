# Cross build for the ARMv5TE boards (ARM926EJ-S: soft float, no 64-bit atomic instructions) with Debian's armel toolchain.
set(PRAXEL_TARGET_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-cross.cmake)

# Debian's armel compiler defaults to these already; saying so keeps the build for the ARM926 whatever the
# compiler's defaults become.
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft")

# Target programs run under qemu-arm emulating an ARM926 (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-armel.sh")
