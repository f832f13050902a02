# What `cmake --install` puts where, the CMake package and pkg-config files for applications, the man pages,
# and the Debian packages that `cpack -G DEB` makes from the same rules.
include(CMakePackageConfigHelpers)

set(PRAXEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/praxel)
set(PRAXEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/praxel)
set(PRAXEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Components: lib (the shared library a camera loads), dev (what an application builds against), sim (the
# simulated host and ISP with their headers) and tools (the programs, the sample tree, the man pages).

# --- The library and the headers an application compiles against: the exported interface and the host's
# contract, side by side in include/praxel/ as the application's include path sees them.
install(TARGETS praxel EXPORT praxelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
file(GLOB PRAXEL_PUBLIC_HEADERS ${praxel_SOURCE_DIR}/include/*.h ${praxel_SOURCE_DIR}/platform/*.h)
install(FILES ${PRAXEL_PUBLIC_HEADERS} DESTINATION ${PRAXEL_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT praxelTargets NAMESPACE praxel:: DESTINATION ${PRAXEL_INSTALL_CMAKEDIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/praxelConfig.cmake.in
  ${praxel_BINARY_DIR}/praxelConfig.cmake INSTALL_DESTINATION ${PRAXEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${praxel_BINARY_DIR}/praxelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${praxel_BINARY_DIR}/praxelConfig.cmake ${praxel_BINARY_DIR}/praxelConfigVersion.cmake
  DESTINATION ${PRAXEL_INSTALL_CMAKEDIR} COMPONENT dev)

# The pkg-config files find the prefix from their own place, so an install moved with --prefix or DESTDIR
# still points at itself.
file(RELATIVE_PATH PRAXEL_PC_TO_PREFIX
  "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" PRAXEL_PC_TO_PREFIX "${PRAXEL_PC_TO_PREFIX}")
foreach(pc praxel praxel-sim)
  if(pc STREQUAL "praxel-sim" AND NOT PRAXEL_SIM)
    continue()
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${praxel_BINARY_DIR}/${pc}.pc @ONLY)
endforeach()
install(FILES ${praxel_BINARY_DIR}/praxel.pc DESTINATION ${PRAXEL_INSTALL_PKGCONFIGDIR} COMPONENT dev)

install(FILES ${praxel_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

# --- The simulated host and ISP: what a program needs to run the library off the camera.
if(PRAXEL_SIM)
  set_target_properties(qvhost PROPERTIES EXPORT_NAME simhost)
  set_target_properties(simisp PROPERTIES INSTALL_RPATH "$ORIGIN")  # finds libqvhost beside itself
  install(TARGETS qvhost simisp EXPORT praxelSimTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim NAMELINK_COMPONENT sim)
  install(FILES ${praxel_SOURCE_DIR}/sim/include/simhost.h ${praxel_SOURCE_DIR}/sim/include/simisp.h
    DESTINATION ${PRAXEL_INSTALL_INCLUDEDIR} COMPONENT sim)
  install(EXPORT praxelSimTargets NAMESPACE praxel:: DESTINATION ${PRAXEL_INSTALL_CMAKEDIR} COMPONENT sim)
  install(FILES ${praxel_BINARY_DIR}/praxel-sim.pc DESTINATION ${PRAXEL_INSTALL_PKGCONFIGDIR} COMPONENT sim)
  # The sample device tree and the machine variants sensorsim places in a root (it finds them beside itself).
  # The tree's .gitignore only keeps a source checkout clean; roots made from the installed tree need none.
  install(DIRECTORY ${praxel_SOURCE_DIR}/sim/device ${praxel_SOURCE_DIR}/sim/machines
    DESTINATION ${CMAKE_INSTALL_DATADIR}/praxel COMPONENT sim PATTERN .gitignore EXCLUDE)
  install(FILES ${praxel_SOURCE_DIR}/sim/README.md RENAME README.sim.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sim)
  install(FILES ${praxel_SOURCE_DIR}/sim/FORMATS.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sim)
endif()

# --- Every program tools/ builds, whoever added it; a target with the property PRAXEL_NO_INSTALL stays out.
# Installed programs find the libraries relative to themselves, so an install under any prefix runs as it is.
file(RELATIVE_PATH PRAXEL_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
function(praxel_install_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(skip ${target} PRAXEL_NO_INSTALL)
    if(skip)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${PRAXEL_BIN_TO_LIB}")
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    elseif(type STREQUAL "SHARED_LIBRARY")
      install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools NAMELINK_SKIP)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    praxel_install_programs(${subdir})
  endforeach()
endfunction()

if(PRAXEL_TOOLS)
  praxel_install_programs(${praxel_SOURCE_DIR}/tools)

  # Man pages made from each program's own --help by help2man, so they never drift from the program, and
  # compressed as man reads them (gzip -9n: no name or time stamp, so the same page makes the same bytes).
  # A cross build cannot run its programs here and goes without them.
  find_program(PRAXEL_HELP2MAN help2man)
  set(PRAXEL_MAN_PAGES
    "sensorsim|a simulated camera: the sensor library on the simulated host and ISP"
    "ispcheck|checks an ISP's ia_ioctrl against the contract the sensor library relies on")
  if(PRAXEL_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    set(pages)
    foreach(entry ${PRAXEL_MAN_PAGES})
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 program)
      list(GET entry 1 summary)
      set(page ${praxel_BINARY_DIR}/man/${program}.1)
      # docs/man/<program>.h2m adds what --help does not say: synopsis, description, environment, files.
      set(extra ${praxel_SOURCE_DIR}/docs/man/${program}.h2m)
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${praxel_BINARY_DIR}/man
        COMMAND ${PRAXEL_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
                --name=${summary} --section=1 --include=${extra} --output=${page} $<TARGET_FILE:${program}>
        COMMAND gzip -9nf ${page}
        DEPENDS ${program} ${extra} VERBATIM)
      set(page ${page}.gz)
      list(APPEND pages ${page})
    endforeach()
    add_custom_target(praxel_man ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  elseif(NOT CMAKE_CROSSCOMPILING)
    message(WARNING "help2man not found: the install goes without the man pages of sensorsim and ispcheck")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/PraxelPackage.cmake)
