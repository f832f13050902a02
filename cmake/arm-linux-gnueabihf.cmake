# Cross build for the camera board (32-bit ARM, hard float) with Debian's cross toolchain and armhf packages.
set(PRAXEL_TARGET_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-cross.cmake)

# Target programs (tests, their discovery at test time, tools) run under user-mode emulation, through a
# launcher that also catches a program executing itself (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-armhf.sh")
