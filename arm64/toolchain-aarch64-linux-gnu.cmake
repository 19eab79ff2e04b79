# Cross-building for 64-bit ARM Linux (Debian's arm64, which Raspberry Pi OS
# is) with Debian's multiarch toolchain: the compiler from
# crossbuild-essential-arm64, headers and libraries from the arm64 packages
# installed beside the build machine's own. Programs built here, the tests
# among them, run under qemu-user, started through it explicitly, so that no
# binfmt registration is needed (a container may have none). The emulator
# loads the system's own arm64 C library (libc6:arm64), as a Pi does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_AR ${triple}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${triple}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${triple}-objdump CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Libraries and headers come from the multiarch tree (lib/aarch64-linux-gnu
# under /usr), never the build machine's own x86-64 ones; programs (the
# tools the build runs) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config's cross wrapper reads the arm64 packages' .pc files only.
set(PKG_CONFIG_EXECUTABLE /usr/bin/${triple}-pkg-config CACHE FILEPATH "")
