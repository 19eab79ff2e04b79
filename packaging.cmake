# make package: a .deb of the program and its manual page. The libraries it
# links are found by dpkg-shlibdeps; PortAudio, loaded only when an ALSA
# output is chosen, is named by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keysynth)
set(CPACK_PACKAGE_CONTACT "keysynth developers <keysynth@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small real-time synthesizer played from the computer keyboard")
set(CPACK_PACKAGE_DESCRIPTION "One voice oscillator shaped by an envelope and modulated by four LFOs,
played from the console's keys as 16-bit stereo at 44100 frames/s through the
desktop's sound server or ALSA, with a window whose z key gates the envelope.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL 1.2 as the program is built and tested with it: sdl12-compat, whose
# shim also answers for the SDL 1.2 that dpkg-shlibdeps names. PortAudio and
# libjack are loaded at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libportaudio2, libjack-jackd2-0 | libjack-0.125, libsdl1.2-compat-shim")
# ALSA's pulse plugin: ALSA's default device on a desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
