#!/usr/bin/env bash
# Builds the libraries keysynth.exe needs that Debian does not package for
# mingw-w64, from the archives in third_party/, into one prefix:
# SDL 2 (SDL2.dll), the SDL 1.2 API over it (SDL.dll) and PortAudio with
# its DirectSound, MME and WASAPI host APIs (a static library, linked into
# the program). A library already installed there is not built again.
# usage: build_libraries.sh BUILD_DIR   (the prefix is BUILD_DIR/prefix)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$build/prefix
toolchain=$root/windows/toolchain-x86_64-w64-mingw32.cmake
jobs=${JOBS:-$(nproc)}

(cd "$root/third_party" && sha256sum --quiet -c SHA256SUMS)

# name, archive, stamp file in the prefix, cmake options...
library() {
    local name=$1 archive=$2 stamp=$3
    shift 3
    [ -e "$prefix/$stamp" ] && return
    echo "building $name"
    local src=$build/src/$name
    rm -rf "$src" "$build/src/$name-build"
    mkdir -p "$src"
    tar -xzf "$root/third_party/$archive" -C "$src" --strip-components=1
    cmake -S "$src" -B "$build/src/$name-build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DKEYSYNTH_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -Wno-dev "$@" >"$build/src/$name.log" 2>&1
    cmake --build "$build/src/$name-build" -j "$jobs" >>"$build/src/$name.log" 2>&1 ||
        { tail -30 "$build/src/$name.log"; exit 1; }
    cmake --install "$build/src/$name-build" >>"$build/src/$name.log"
    rm -rf "$src" "$build/src/$name-build"
}

# SDL 2 with what a window, its keys and a software surface need: no audio,
# game controllers, sensors or 3D APIs (half the build time).
library SDL2 SDL2-2.32.10.tar.gz bin/SDL2.dll \
    -DSDL_TEST=OFF -DSDL_STATIC=OFF -DSDL_SHARED=ON -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
    -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_VULKAN=OFF -DSDL_OPENGLES=OFF -DSDL_OPENGL=OFF \
    -DSDL_RENDER_D3D=OFF
library sdl12-compat sdl12-compat-1.2.76.tar.gz bin/SDL.dll \
    -DSDL2_INCLUDE_DIR="$prefix/include/SDL2" -DSDL12TESTS=OFF -DSDL12DEVEL=ON
library portaudio portaudio-19.7.0.tar.gz lib/libportaudio.a \
    -DPA_BUILD_SHARED=OFF -DPA_BUILD_STATIC=ON -DPA_USE_DS=ON -DPA_USE_WMME=ON -DPA_USE_WASAPI=ON \
    -DPA_USE_WDMKS=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF -DPA_USE_ASIO=OFF
