#!/usr/bin/env bash
# Checks an installed keysynth under a prefix (a `cmake --install` tree or an
# unpacked .deb): the program plays a piped no-sound session from there, its
# JACK helper answers, and its manual page renders without a warning.
# Usage: check_tree.sh PREFIX
# KEYSYNTH_EMULATOR (qemu-aarch64, say) runs programs built for another
# processor.
set -euo pipefail
prefix=$1
bin=$prefix/bin/keysynth
page=$prefix/share/man/man1/keysynth.1.gz
fail() {
    echo "check_tree: $*" >&2
    exit 1
}
[ -x "$bin" ] || fail "no program at $bin"
[ -f "$page" ] || fail "no manual page at $page"
probe=$prefix/libexec/keysynth/keysynth-jack-probe
run=${KEYSYNTH_EMULATOR:-}
[ -x "$probe" ] || fail "no JACK helper at $probe"
# No server by that name: it says so by its status (1), not by a crash or a
# missing library (2).
status=0
JACK_DEFAULT_SERVER=keysynth-check-none-$$ timeout -k 5 10 $run "$probe" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "the JACK helper ended with status $status, not 1 (no server)"

# No sound, its one driver, a note, quit: no window, no terminal.
out=$(printf '41w.' | env -u DISPLAY -u TERM SDL_VIDEODRIVER=dummy timeout -k 5 30 $run "$bin" 2>/dev/null) ||
    fail "the session ended with status $?"
for line in 'NoSound Driver list' '1 - No sound' 'foireuxmaismarche' 'Note \[61\]'; do
    grep -q "$line" <<<"$out" || fail "no '$line' in the session's output"
done

warnings=$(zcat "$page" | groff -ww -z -man 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
warnings=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "the manual page does not render"
echo "check_tree: $prefix plays and its manual page renders"
