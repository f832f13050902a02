# Run by cpack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS): what CPack's DEB generator does
# otherwise than Debian's own packages, done over on each package file.
# - A package that holds shared libraries gets the ldconfig trigger ("activate-noawait ldconfig") instead of
#   the postinst and postrm CPack writes, which only call ldconfig.
# - A -dbgsym package gets the md5sums of its own files (CPack lists the paths of its staging folder) and its
#   doc folder as a link to the doc folder of the package it belongs to, which it depends on.
find_program(PRAXEL_DPKG_DEB dpkg-deb)
if(NOT PRAXEL_DPKG_DEB)
  message(FATAL_ERROR "dpkg-deb not found: install dpkg-dev (scripts/deps.sh does)")
endif()

# The text CPack writes into a postinst or postrm for a package with shared libraries, and nothing else.
set(cpack_ldconfig_script "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n*$")

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package_file}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${PRAXEL_DPKG_DEB} --raw-extract "${package_file}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package_file}")
  endif()
  file(STRINGS "${tree}/DEBIAN/control" package_line REGEX "^Package: ")
  string(REGEX REPLACE "^Package: *" "" package "${package_line}")

  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(NOT text MATCHES "${cpack_ldconfig_script}")
        message(FATAL_ERROR "${package}: the ${script} does more than call ldconfig; its trigger cannot replace it")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
      file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    endif()
  endforeach()

  if(package MATCHES "^(.*)-dbgsym$")
    set(owner "${CMAKE_MATCH_1}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(FILTER files EXCLUDE REGEX "^DEBIAN/")
    list(SORT files)
    set(sums "")
    foreach(name IN LISTS files)
      file(MD5 "${tree}/${name}" sum)
      string(APPEND sums "${sum}  ${name}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${package}" SYMBOLIC)
  endif()

  execute_process(COMMAND ${PRAXEL_DPKG_DEB} --root-owner-group --build "${tree}" "${package_file}"
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb cannot build ${package_file} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
