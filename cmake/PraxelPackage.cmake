# Debian packages from the install rules (`cpack -G DEB` in the build folder): the runtime library, the
# development package, and the tools with the simulated host and ISP and the sample tree.
set(CPACK_PACKAGE_NAME praxel)
set(CPACK_PACKAGE_VENDOR "praxel developers")
set(CPACK_PACKAGE_CONTACT "praxel developers <praxel@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev)
if(PRAXEL_SIM)
  list(APPEND CPACK_COMPONENTS_ALL sim)
endif()
if(PRAXEL_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages' own libraries (libpraxel, the sim) are found in the staging folders; their dependencies
# on each other are stated below. CMake before 3.20 cannot point dpkg-shlibdeps there.
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(WARNING "cpack -G DEB needs CMake 3.20 or later to find the packages' own libraries")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/_CPack_Packages/${CMAKE_SYSTEM_NAME}/DEB/praxel-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}/lib/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

set(PRAXEL_DEB_LIB libpraxel${PROJECT_VERSION_MAJOR})
set(PRAXEL_DEB_EXACT "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${PRAXEL_DEB_LIB})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIB_DESCRIPTION "image-sensor parameter controller (shared library)
 The library a camera application loads to drive its image sensor: key/value settings to the ISP through
 ia_ioctrl, a parameter set per scheme, scheme switching, the UI's style document.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpraxel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${PRAXEL_DEB_LIB} ${PRAXEL_DEB_EXACT}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "image-sensor parameter controller (development files)
 Headers of the library and of the host contract (ia_ioctrl, host services), the CMake package praxel
 and the pkg-config file praxel.pc.")

# sim and tools make one package.
set(CPACK_COMPONENT_SIM_GROUP tools)
set(CPACK_COMPONENT_TOOLS_GROUP tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME praxel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${PRAXEL_DEB_LIB} ${PRAXEL_DEB_EXACT}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "image-sensor parameter controller (simulated camera and tools)
 sensorsim, a simulated camera, and ispcheck, a contract checker for an ISP's ia_ioctrl; the simulated
 host services and ISP (libqvhost, libsimisp) with their headers, CMake targets and praxel-sim.pc; the
 sample device tree under /usr/share/praxel.")

include(CPack)
