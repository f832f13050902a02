# Debian packages from the install rules (`cpack -G DEB` in the build folder): the runtime library, the
# development package, and the tools with the simulated host and ISP and the sample tree.
set(CPACK_PACKAGE_NAME praxel)
set(CPACK_PACKAGE_VENDOR "praxel developers")
set(CPACK_PACKAGE_CONTACT "praxel developers <praxel@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis line. CPack puts the project's summary in
# front of every description unless the summary is CPack's default, so it is left at that default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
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
# The packaged programs and libraries are stripped; their debug information goes to a -dbgsym package
# beside each (a .ddeb, found by its build id under /usr/lib/debug), as Debian's own packages do.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# What CPack does otherwise than Debian's packages (maintainer scripts for ldconfig instead of its trigger,
# the -dbgsym packages' md5sums and doc folder) is done over on the package files.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PraxelDebFinish.cmake)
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
The library a camera application loads to drive its image sensor: it sends
key/value settings to the image signal processor through ia_ioctrl, keeps a
parameter set per scheme, switches schemes by itself and produces the style
document the camera's user interface builds its image controls from.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpraxel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${PRAXEL_DEB_LIB} ${PRAXEL_DEB_EXACT}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "image-sensor parameter controller (development files)
The headers of the library and of the host contract it is built against
(ia_ioctrl and the host services), the CMake package praxel and the
pkg-config file praxel.pc.")

# sim and tools make one package.
set(CPACK_COMPONENT_SIM_GROUP tools)
set(CPACK_COMPONENT_TOOLS_GROUP tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME praxel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${PRAXEL_DEB_LIB} ${PRAXEL_DEB_EXACT}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "image-sensor parameter controller (simulated camera and tools)
sensorsim, a simulated camera that runs the library on this machine, and
ispcheck, a contract checker for an ISP's ia_ioctrl; the simulated host
services and ISP (libqvhost, libsimisp) with their headers, CMake targets and
praxel-sim.pc; the sample device tree under /usr/share/praxel.")

# What Debian asks of every package: its copyright file and its changelog, compressed, in
# /usr/share/doc/<package>. Only the packages (a component install) take them; `cmake --install` does not.
set(PRAXEL_DEB_CHANGELOG ${praxel_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${PRAXEL_DEB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E copy ${praxel_SOURCE_DIR}/docs/debian/changelog ${praxel_BINARY_DIR}/debian/changelog
  COMMAND gzip -9nf ${praxel_BINARY_DIR}/debian/changelog
  DEPENDS ${praxel_SOURCE_DIR}/docs/debian/changelog VERBATIM)
add_custom_target(praxel_deb_changelog ALL DEPENDS ${PRAXEL_DEB_CHANGELOG})
set(PRAXEL_DEB_DOC_PACKAGES "lib|${PRAXEL_DEB_LIB}" "dev|libpraxel-dev")
if(PRAXEL_SIM OR PRAXEL_TOOLS)
  list(APPEND PRAXEL_DEB_DOC_PACKAGES "tools|praxel-tools")
endif()
foreach(entry ${PRAXEL_DEB_DOC_PACKAGES})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  if(component STREQUAL "tools" AND NOT PRAXEL_TOOLS)
    set(component sim)
  endif()
  install(FILES ${praxel_SOURCE_DIR}/docs/debian/copyright ${PRAXEL_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${praxel_SOURCE_DIR}/docs/debian/${package}.lintian-overrides)
    install(FILES ${praxel_SOURCE_DIR}/docs/debian/${package}.lintian-overrides RENAME ${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

include(CPack)
