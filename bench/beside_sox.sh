#!/usr/bin/env bash
# What keysynth costs while a note plays, beside sox playing a tone through
# the same private sound server: CPU, resident memory and wakeups, in one run.
# Usage: bench/beside_sox.sh [path/to/keysynth] [seconds measured, default 10]
#                            [server: pulseaudio (default) or pipewire]
set -euo pipefail
bin=$(realpath "${1:-build/app/keysynth}")
seconds=${2:-10}
server=${3:-pulseaudio}
here=$(cd "$(dirname "$0")" && pwd)
alsa_conf=$here/../tests/fsound/alsa/pulse.conf
[ -x "$bin" ] || {
    echo "beside_sox: no program at $bin" >&2
    exit 1
}

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
trap '' PIPE # a program gone early makes writes to its keys fail, not kill us

die() {
    echo "beside_sox: $*" >&2
    exit 1
}
# Waits up to 20 s for a command to succeed, while process $watch lives.
watch=$$
wait_for() {
    local what=$1
    shift
    for _ in $(seq 400); do
        "$@" && return 0
        kill -0 "$watch" 2>/dev/null || die "no $what: the program ended"
        sleep 0.05
    done
    die "gave up waiting for $what"
}
for tool in Xvfb pactl sox; do
    command -v "$tool" >/dev/null || die "$tool is missing ('make bench' installs it)"
done

# Everything private: display, sound server, configuration folders.
export HOME=$tmp XDG_RUNTIME_DIR=$tmp
unset TERM DISPLAY SDL_VIDEODRIVER ALSA_CONFIG_PATH

Xvfb -displayfd 4 -screen 0 1024x1024x24 -nolisten tcp 4>"$tmp/display" </dev/null >/dev/null 2>&1 &
pids+=("$!")
# PipeWire's graph at its own shortest period, as on a desktop.
"$here/../tests/sound_server.sh" "$server" "$tmp/server" --period 32 </dev/null >"$tmp/server.out" 2>&1 &
pids+=("$!")
wait_for "the display" test -s "$tmp/display"
export DISPLAY=:$(cat "$tmp/display")
wait_for "the $server server" grep -qx ready "$tmp/server.out"
export PULSE_SERVER=unix:$tmp/server/pulse/native PULSE_CLIENTCONFIG=$tmp/server/client.conf

# keysynth with its keys from a fifo: the output, its first driver, then 'w'.
# Sets $pid and leaves fd $2 open on its keys.
start_keysynth() {
    local name=$1 fd=$2 output=$3
    mkfifo "$tmp/$name.keys"
    ALSA_CONFIG_PATH=$alsa_conf "$bin" <"$tmp/$name.keys" >"$tmp/$name.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    watch=$pid
    eval "exec $fd>\"\$tmp/\$name.keys\""
    printf '%s' "$output" >&"$fd"
    wait_for "$name's driver list" grep -q 'Driver list' "$tmp/$name.out"
    printf 1 >&"$fd"
    wait_for "$name's key guide" grep -q foireuxmaismarche "$tmp/$name.out"
    printf w >&"$fd"
    wait_for "$name's note" grep -q 'Note \[61\]' "$tmp/$name.out"
    watch=$$
}
start_keysynth keysynth 5 1
ks_server=$pid
start_keysynth keysynth-nosound 6 4
ks_nosound=$pid
# The like-for-like sox is the one taking the same path to the server.
if grep -q 'Alsa Driver list' "$tmp/keysynth.out"; then
    server_path="ALSA into the server"
    alike=3
else
    server_path="the server natively"
    alike=2
fi

# sox plays the same note for longer than the measurement, natively and
# through ALSA's pulse device; a missing format handler leaves one out.
tone=(synth $((seconds + 60)) square 523.25)
sox -q -n -t pulseaudio default "${tone[@]}" </dev/null 2>"$tmp/sox-pulse.err" &
sox_pulse=$!
pids+=("$sox_pulse")
ALSA_CONFIG_PATH=$alsa_conf sox -q -n -t alsa default "${tone[@]}" </dev/null 2>"$tmp/sox-alsa.err" &
sox_alsa=$!
pids+=("$sox_alsa")
sleep 2 # past start-up, and past a fresh null sink's idle spell

# The figures are printed in the C locale; the programs keep the user's.
c() { LC_ALL=C "$@"; }
# Per thread, sorted: "tid name switches ticks", switches voluntary and
# involuntary.
threads() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" -v name="$(tr ' ' _ <"$t/comm" 2>/dev/null)" -v ticks="$(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null)" \
            '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print tid, name, n, ticks }' "$t/status" 2>/dev/null || true
    done | c sort
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo -; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo -; }

names=("keysynth, output 1" "keysynth, output 4 (no sound)" "sox, pulseaudio output" "sox, ALSA output")
procs=("$ks_server" "$ks_nosound" "$sox_pulse" "$sox_alsa")
logs=("$tmp/keysynth.out" "$tmp/keysynth-nosound.out" "$tmp/sox-pulse.err" "$tmp/sox-alsa.err")
declare -A t0 t1 rss
for i in "${!procs[@]}"; do
    threads "${procs[$i]}" >"$tmp/threads0.$i"
    t0[$i]=$(ticks "${procs[$i]}")
done
s0=$(date +%s.%N)
sleep "$seconds"
s1=$(date +%s.%N)
for i in "${!procs[@]}"; do
    t1[$i]=$(ticks "${procs[$i]}")
    rss[$i]=$(rss_kb "${procs[$i]}")
    threads "${procs[$i]}" >"$tmp/threads1.$i"
done
"$here/rss_by_mapping.py" "$ks_server" "$ks_nosound" "${procs[$alike]}" >"$tmp/mappings" 2>&1 || true
for fd in 5 6; do printf . >&"$fd" || true; done

hz=$(getconf CLK_TCK)
echo "Over $(c awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.1f", b - a }') s, a note playing on $server; output 1 plays through $server_path"
printf '%-32s %12s %10s %12s\n' "" "CPU % core" "VmRSS MB" "wakeups/s"
declare -A cpu mb
for i in "${!procs[@]}"; do
    if [ "${t0[$i]}" = - ] || [ "${t1[$i]}" = - ] || [ "${rss[$i]}" = - ]; then
        printf '%-32s %s\n' "${names[$i]}" "ended early: $(tail -c 200 "${logs[$i]}" | tr '\n' ' ')"
        continue
    fi
    cpu[$i]=$(c awk -v t="$((t1[$i] - t0[$i]))" -v hz="$hz" -v a="$s0" -v b="$s1" 'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }')
    mb[$i]=$(c awk -v k="${rss[$i]}" 'BEGIN { printf "%.1f", k / 1024 }')
    wake=$(c join "$tmp/threads0.$i" "$tmp/threads1.$i" |
        c awk -v a="$s0" -v b="$s1" '{ n += $6 - $3 } END { printf "%.0f", n / (b - a) }')
    printf '%-32s %12s %10s %12s\n' "${names[$i]}" "${cpu[$i]}" "${mb[$i]}" "$wake"
done

echo
printf '%-32s %-12s %10s %12s\n' "keysynth's threads" "" "CPU % core" "wakeups/s"
for i in 0 1; do
    c join "$tmp/threads0.$i" "$tmp/threads1.$i" |
        c awk -v pid="${procs[$i]}" -v who="${names[$i]}" -v hz="$hz" -v a="$s0" -v b="$s1" '{
            printf "  %-30s %-12s %10.2f %12.1f\n", who, ($1 == pid ? "main" : $2), 100 * ($7 - $4) / hz / (b - a), ($6 - $3) / (b - a)
            who = "" }'
done

echo
for i in 2 3; do
    [ -n "${cpu[$i]:-}" ] && [ -n "${cpu[0]:-}" ] || continue
    c awk -v who="${names[$i]}" -v c0="${cpu[0]}" -v c="${cpu[$i]}" -v m0="${mb[0]}" -v m="${mb[$i]}" \
        -v alike="$([ "$i" = "$alike" ] && echo '  <- same path')" 'BEGIN {
        printf "keysynth (output 1) / %-24s CPU %5.1f x   VmRSS %4.2f x%s\n", who ":", (c > 0 ? c0 / c : 0), m0 / m, alike }'
done
echo "(goal: CPU at most 1.5 x, VmRSS at most 2 x)"
# Output 1's latency grows after each underflow, and with it the device's
# period: its CPU depends on where it settled.
settled=$(grep -o 'underflow [0-9]*); latency [a-z ]* [0-9]* ms' "$tmp/keysynth.out" | tail -1 || true)
echo "keysynth, output 1: ${settled:-no underflow, latency as it started}"

echo
echo "Resident memory by mapping, keysynth with output 1 and 4, then sox on the same path:"
cat "$tmp/mappings"
