# Run by cpack, once the programs are built: the .deb's architecture and the
# Depends of the libraries they link, for the processor they were built for.
# dpkg-shlibdeps reads each program's ELF header and looks in that
# processor's multiarch folders (/usr/lib/aarch64-linux-gnu for an arm64
# build), so the same call serves the build machine's package and a
# cross-built one.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

execute_process(COMMAND dpkg-architecture -t ${CPACK_KEYSYNTH_TARGET} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
  COMMAND_ERROR_IS_FATAL ANY)

# dpkg-shlibdeps wants a source package's control file where it runs.
file(REMOVE_RECURSE ${CPACK_KEYSYNTH_WORK_DIR})
file(WRITE ${CPACK_KEYSYNTH_WORK_DIR}/debian/control "Source: keysynth\n\nPackage: keysynth\nArchitecture: any\n")
# SDL 1.2's library is known to dpkg-shlibdeps by the name the shim provides
# (libsdl1.2debian), which apt would satisfy with the old SDL 1.2 the program
# is never tested with: the shim is named by hand instead, and only there.
execute_process(COMMAND dpkg-shlibdeps -O -xlibsdl1.2debian ${CPACK_KEYSYNTH_PROGRAMS}
  WORKING_DIRECTORY ${CPACK_KEYSYNTH_WORK_DIR} OUTPUT_VARIABLE found ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${said}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
message(STATUS "keysynth: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}, Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
