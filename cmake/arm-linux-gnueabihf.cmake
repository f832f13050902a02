# Cross build for the camera board (32-bit ARM, hard float) with Debian's cross toolchain and armhf packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(PRAXEL_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${PRAXEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PRAXEL_TARGET_TRIPLE}-g++)

# Debian keeps the armhf libraries (TinyXML, GoogleTest) in the multiarch folders of the host's own tree,
# and the cross C library under /usr/<triple>; searching both, and only for the target, keeps the
# host's x86-64 copies of the same packages out of the link.
set(CMAKE_LIBRARY_ARCHITECTURE ${PRAXEL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${PRAXEL_TARGET_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs (tests, their discovery at test time, tools) run under user-mode emulation, through a
# launcher that also catches a program executing itself (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-armhf.sh")
