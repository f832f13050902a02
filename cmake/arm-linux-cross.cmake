# What both ARM cross builds share: Debian's cross toolchain for PRAXEL_TARGET_TRIPLE and its libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER ${PRAXEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PRAXEL_TARGET_TRIPLE}-g++)

# Debian keeps the target's libraries (TinyXML, GoogleTest) in the multiarch folders of the host's own tree,
# and the cross C library under /usr/<triple>; searching both, and only for the target, keeps the
# host's x86-64 copies of the same packages out of the link.
set(CMAKE_LIBRARY_ARCHITECTURE ${PRAXEL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${PRAXEL_TARGET_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
