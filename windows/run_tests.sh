#!/usr/bin/env bash
# The Windows build's tests, under Wine in a prefix of their own: the unit
# tests through ctest, the engine's frames against the Linux build's, then
# the zip unpacked into an empty folder and the program run from there with
# a private display and sound server.
#   run_tests.sh WINDOWS_BUILD_DIR LINUX_RENDER_KEYS
# (the Linux build's render_keys: the frames both builds must agree on)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
linux_render=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/keysynth-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server outlives the programs and holds on to whatever descriptors it
# was started with: it starts here with none of ours, and ends with the run.
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
began=$SECONDS
step() { printf '\n--- %s (at %d s) ---\n' "$*" $((SECONDS - began)); }

step "Wine prefix"
start=$(date +%s)
# One private display for the whole run: Wine's desktop process, which the
# first program to use a window starts and which outlives it, keeps the
# display it was started with; without one, no later program could open a
# window.
Xvfb -displayfd 3 -screen 0 1024x1024x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
until [ -s "$work/display" ]; do
    kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
    sleep 0.05
done
export DISPLAY=:$(cat "$work/display") WINE_DISPLAY=:$(cat "$work/display")
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
echo "made in $(($(date +%s) - start)) s"

step "unit tests under Wine"
ctest --test-dir "$build/keysynth" --output-on-failure -j "$(nproc)" -L wine

step "the engine's frames, Windows against Linux"
WINEPATH="Z:$build/prefix/bin" /usr/bin/python3 "$root/tests/compare_frames.py" "$linux_render" wine \
    "$build/keysynth/tests/windows/render_keys.exe"

step "the zip, unpacked, end to end"
(cd "$build/keysynth" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/keysynth/package/keysynth-*-windows-x64.zip)
echo "$(basename "$zip"): $(stat -c %s "$zip") bytes"
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && python3 -m zipfile -e "$zip" .)
exe=$(ls "$work"/unpacked/*/keysynth.exe)
ls "$(dirname "$exe")"
# Every DLL the program loads is Windows' own or beside it in the folder.
for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
    case ${dll,,} in
        kernel32.dll | user32.dll | msvcrt.dll | ole32.dll | winmm.dll | advapi32.dll | shell32.dll) ;;
        *) [ -e "$(dirname "$exe")/$dll" ] || { echo "keysynth.exe needs $dll, which the zip lacks"; exit 1; } ;;
    esac
done
cd "$root/tests/windows"
KEYSYNTH="$root/tests/windows/wine_keysynth.sh" KEYSYNTH_EXE="$exe" RENDER_KEYS="$linux_render" \
    SOUND_SERVER="$root/tests/sound_server.sh" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -W ignore::ResourceWarning -m unittest -v wine_test 2>&1
echo "Wine's tests: $((SECONDS - began)) s"
