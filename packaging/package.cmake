# make package: a .deb of the program and its manual page. The libraries it
# links are found by dpkg-shlibdeps (packaging/shlibdeps.cmake, when cpack
# runs); PortAudio, loaded only when an ALSA output is chosen, is named by
# hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keysynth)
# The one place that names the maintainer: the package's control file, its
# changelog and its copyright file all take it from here.
set(KEYSYNTH_MAINTAINER "keysynth maintainers <maintainers@users.noreply.c-seed-7a30f79e.example>"
    CACHE STRING "The package's maintainer, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${KEYSYNTH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small real-time synthesizer played from the computer keyboard")
set(CPACK_PACKAGE_DESCRIPTION "One voice oscillator shaped by an envelope and modulated by four LFOs,
played from the console's keys as 16-bit stereo at 44100 frames/s through the
desktop's sound server or ALSA, with a window whose z key gates the envelope.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# SDL 1.2 as the program is built and tested with it: sdl12-compat's shim,
# which puts libSDL-1.2.so.0 where the program looks for it. PortAudio and
# libjack are loaded at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libportaudio2, libjack-jackd2-0 | libjack-0.125, libsdl1.2-compat-shim (>= 1.2.60)")
# The rest, and the package's architecture, come from the programs
# themselves once they are built, for the processor they were built for
# (arm64 when cross-built): CPack's own would label the package with the
# build machine's.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE CPACK_KEYSYNTH_TARGET
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_KEYSYNTH_PROGRAMS ${PROJECT_BINARY_DIR}/app/keysynth ${PROJECT_BINARY_DIR}/app/keysynth-jack-probe)
set(CPACK_KEYSYNTH_WORK_DIR ${PROJECT_BINARY_DIR}/shlibdeps)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/shlibdeps.cmake)
# ALSA's pulse plugin: ALSA's default device on a desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
# The program goes in without its symbol table: a Release build carries no
# debugging information to keep apart.
set(CPACK_STRIP_FILES ON)

# Debian's copyright file (machine-readable: every licence in the package)
# and changelog, compressed as Debian installs changelogs.
set(KEYSYNTH_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/keysynth)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz COMMAND gzip -9 -n -f -k changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_custom_target(package_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${KEYSYNTH_DOC_DIR})
include(CPack)
