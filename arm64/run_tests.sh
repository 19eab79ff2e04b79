#!/usr/bin/env bash
# The arm64 build's tests under qemu-user, beside this machine's own build:
# the unit tests through ctest, the engine's frames against this machine's,
# then the program end to end (its console text, a note into a private
# sound server on each of ARM64_SOUND_SERVERS).
#   run_tests.sh ARM64_BUILD_DIR BUILD_DIR
# (BUILD_DIR: this machine's build, with keysynth and render_keys built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
began=$SECONDS
step() { printf '\n--- %s (at %d s) ---\n' "$*" $((SECONDS - began)); }

step "unit tests under qemu"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L qemu

step "the engine's frames, arm64 against this machine's"
/usr/bin/python3 "$root/tests/compare_frames.py" "$host/tests/app/render_keys" qemu-aarch64 \
    "$build/tests/arm64/render_keys"

step "the program end to end"
cd "$root/tests/arm64"
KEYSYNTH="$root/tests/arm64/qemu_keysynth.sh" KEYSYNTH_ARM64="$build/app/keysynth" HOST_KEYSYNTH="$host/app/keysynth" \
    RENDER_KEYS="$host/tests/app/render_keys" SOUND_SERVER="$root/tests/sound_server.sh" \
    ARM64_SOUND_SERVERS="${ARM64_SOUND_SERVERS:-pulseaudio}" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -W ignore::ResourceWarning -m unittest -v qemu_test 2>&1
echo "arm64 tests under qemu: $((SECONDS - began)) s"
