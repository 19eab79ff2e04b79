#!/usr/bin/env bash
# Checks the .deb that `make package` builds: what it holds, what it depends
# on, and that the program in it plays.
# Usage: check_deb.sh PACKAGE.deb
set -euo pipefail
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() {
    echo "check_deb: $*" >&2
    exit 1
}
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/keysynth ./usr/share/man/man1/keysynth.1.gz ./usr/share/doc/keysynth/copyright \
    ./usr/share/doc/keysynth/changelog.gz; do
    grep -q " $f\$" <<<"$contents" || fail "no $f in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
# Linked: the sound server's and ALSA's libraries, the resampler, SDL 1.2,
# X11. Loaded at run time: PortAudio and libjack.
for p in libportaudio2 libjack-jackd2-0 libpulse0 libasound2 libsamplerate0 libsdl1.2-compat-shim libx11-6 libc6; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
"$here/check_tree.sh" "$tree/usr"
echo "check_deb: $(basename "$deb"): contents and dependencies as they should be"
