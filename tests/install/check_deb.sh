#!/usr/bin/env bash
# Checks the .deb that `make package` (or `make arm64-package`) builds: what
# it holds, what it depends on, that its programs are built for the
# processor it is labelled with, and that the program in it plays (under
# qemu-user when that is not this machine's).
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
# SDL 1.2 once: the shim the program is tested with, never also the old
# library it stands in for.
sdl=$(tr , '\n' <<<"$depends" | grep -c 'libsdl1\.2' || true)
[ "$sdl" = 1 ] || fail "Depends names SDL 1.2 $sdl times: $depends"

# Every program in it is built for the processor in the package's name and
# label.
arch=$(dpkg-deb -f "$deb" Architecture)
case $(basename "$deb") in *_"$arch".deb) ;; *) fail "$(basename "$deb") is labelled $arch" ;; esac
case $arch in
    amd64) machine='Advanced Micro Devices X86-64' cpu=x86_64 ;;
    arm64) machine=AArch64 cpu=aarch64 ;;
    *) fail "no check for a package labelled $arch" ;;
esac
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for program in "$tree/usr/bin/keysynth" "$tree/usr/libexec/keysynth/keysynth-jack-probe"; do
    built_for=$(LC_ALL=C readelf -h "$program" | sed -n 's/^ *Machine: *//p')
    [ "$built_for" = "$machine" ] || fail "${program#"$tree"} is built for $built_for, the package is $arch"
done

# Another processor's programs run under qemu-user.
emulator=
[ "$arch" = "$(dpkg --print-architecture)" ] || emulator=qemu-$cpu
KEYSYNTH_EMULATOR=$emulator "$here/check_tree.sh" "$tree/usr"
echo "check_deb: $(basename "$deb"): contents and dependencies as they should be"
