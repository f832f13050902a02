# What some suites need beyond the library, the sim's host and ISP and the test support: a tool's core to
# drive in-process, the program to start (through the emulator when the build is for another machine), the
# codecs to read frames back. The suites name what they use here; the tools and the sim name no suite.
# tests/CMakeLists.txt calls praxel_suite_<name> for a suite that has one.

# How a suite starts a built program: the emulator of a cross build before it (its first word is the
# launcher script of the armhf and armel builds, which takes the program and its arguments).
set(PRAXEL_PROGRAM_LAUNCHER "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 PRAXEL_PROGRAM_LAUNCHER)
endif()

# ispcheck: the checks in-process, and the program once.
function(praxel_suite_ispcheck_test)
  target_link_libraries(ispcheck_test PRIVATE ispcheck_core)
  add_dependencies(ispcheck_test ispcheck)
  set(runner "$<TARGET_FILE:ispcheck>")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set(runner "${emulator} ${runner}")
  endif()
  target_compile_definitions(ispcheck_test PRIVATE ISPCHECK_PROGRAM="${runner}")
endfunction()

# The suites that start sensorsim.
function(praxel_sensorsim_suite suite)
  add_dependencies(${suite} sensorsim)
  target_compile_definitions(${suite} PRIVATE SENSORSIM_LAUNCHER="${PRAXEL_PROGRAM_LAUNCHER}")
endfunction()
# Both read the program's snapshots back (tests/support/ImageRead.h).
function(praxel_suite_sensorsim_test)
  praxel_sensorsim_suite(sensorsim_test)
  target_link_libraries(sensorsim_test PRIVATE praxel_turbojpeg PNG::PNG)
endfunction()
function(praxel_suite_sensorsim_serve_test)
  praxel_sensorsim_suite(sensorsim_serve_test)
  target_compile_definitions(sensorsim_serve_test PRIVATE SENSORSIM_PANEL_BUILT=$<BOOL:${SENSORSIM_PANEL_BUILT}>)
  target_link_libraries(sensorsim_serve_test PRIVATE praxel_turbojpeg PNG::PNG)
endfunction()
function(praxel_suite_machines_test)
  praxel_sensorsim_suite(machines_test)
endfunction()
# The panel's event streams and its kept secret, on servers of the program.
function(praxel_suite_panel_serve_test)
  praxel_sensorsim_suite(panel_serve_test)
  target_compile_definitions(panel_serve_test PRIVATE SENSORSIM_PANEL_BUILT=$<BOOL:${SENSORSIM_PANEL_BUILT}>)
endfunction()

# The suites that drive parts of sensorsim in their own process: the HTTP guard, the panel's pictures (read
# back with the codecs), the style as sensorsim reads it.
function(praxel_suite_sensorsim_http_test)
  target_link_libraries(sensorsim_http_test PRIVATE sensorsim_core)
endfunction()
function(praxel_suite_picture_http_test)
  target_link_libraries(picture_http_test PRIVATE sensorsim_core praxel_turbojpeg PNG::PNG)
endfunction()
function(praxel_suite_styleview_test)
  target_link_libraries(styleview_test PRIVATE sensorsim_core)
endfunction()
# The ONVIF service's parts, without the HTTP side; those that need libxml2 and OpenSSL are skipped in a
# build without them.
function(praxel_suite_onvif_test)
  target_link_libraries(onvif_test PRIVATE sensorsim_onvif_map)
  if(SENSORSIM_ONVIF_BUILT)
    target_link_libraries(onvif_test PRIVATE sensorsim_onvif)
    target_compile_definitions(onvif_test PRIVATE SENSORSIM_ONVIF)
  endif()
endfunction()

# The rendered frames, and the encoded ones read back with the same codecs.
function(praxel_suite_picture_test)
  target_link_libraries(picture_test PRIVATE simsnapshot praxel_turbojpeg PNG::PNG)
endfunction()

# sensorsim's command table, its routes in the README, and its answers as data.
function(praxel_suite_commandtable_test)
  target_link_libraries(commandtable_test PRIVATE sensorsim_core)
endfunction()
