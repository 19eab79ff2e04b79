# make windows-package: a zip that unpacks into one folder where
# keysynth.exe runs: the program, the two SDL DLLs it loads (PortAudio and
# the compiler's runtimes are linked in), a README for Windows users, and
# keysynth's licence and that of every library inside.
set(prefix ${KEYSYNTH_WINDOWS_PREFIX})
install(FILES ${prefix}/bin/SDL.dll ${prefix}/bin/SDL2.dll DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/windows/README-windows.txt DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION licenses RENAME keysynth.txt)
install(FILES ${PROJECT_SOURCE_DIR}/third_party/licenses/SDL2.txt ${PROJECT_SOURCE_DIR}/third_party/licenses/sdl12-compat.txt
  ${PROJECT_SOURCE_DIR}/third_party/licenses/portaudio.txt DESTINATION licenses)
# The C runtime's start-up code and winpthreads (mingw-w64), libgcc and
# libstdc++ (GCC's runtime library exception), as Debian's toolchain states them.
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licenses RENAME mingw-w64-runtime.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses RENAME gcc-runtime.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME keysynth)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
