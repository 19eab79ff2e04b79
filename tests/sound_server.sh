#!/usr/bin/env bash
# A private sound server for the tests, with its own folder and nothing of
# the user's session: PulseAudio, or PipeWire with its PulseAudio server
# (and the session manager and bus it needs, kept away from every real
# device). Either answers libpulse clients at unix:DIR/pulse/native and has
# a null sink "s" (44100 frames/s, 16-bit stereo) as its default sink.
#
#   sound_server.sh pulseaudio|pipewire DIR [options] [pactl command]...
#     --rate N         PipeWire's graph rate (44100 unless given)
#     --period N       PipeWire's shortest graph period in frames (1024
#                      unless given; its own default is 32)
#     --sink-args A    more arguments for the null sink "s"
#     --no-sink        no sink "s" (PipeWire may still offer one of its own)
#
# Each pactl command ("load-module ...", "set-default-sink ...") runs once
# the sink is there. "ready" on stdout then says that clients may connect.
# Each server's log is DIR/NAME.log (pulseaudio.log, pipewire-pulse.log, ...).
# Each server also ends when this script does, however it ends. Starting it
# again on the same folder gives a server at the same address.
#
# SIGTERM or SIGINT ends every server at once with SIGKILL, as a crash would,
# then the script, once they are gone.
set -euo pipefail

kind=$1 dir=$2
shift 2
rate=44100 period=1024 sink_args="" sink=yes
while [[ $# -gt 0 && $1 == --* ]]; do
    if [[ $1 == --no-sink ]]; then
        sink=no
        shift
        continue
    fi
    case $1 in
        --rate) rate=$2 ;;
        --period) period=$2 ;;
        --sink-args) sink_args=$2 ;;
        *) echo "sound_server.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

mkdir -p "$dir/home" "$dir/conf" "$dir/pulse"
mkdir -p -m 700 "$dir/run"
export HOME=$dir/home XDG_CONFIG_HOME=$dir/conf XDG_RUNTIME_DIR=$dir/run
export PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/pulse PULSE_SERVER=unix:$dir/pulse/native
unset DISPLAY WAYLAND_DISPLAY PIPEWIRE_REMOTE
# A client that finds no server must not start one of its own.
echo "autospawn = no" >"$dir/client.conf"
export PULSE_CLIENTCONFIG=$dir/client.conf

# Every server dies with this script, however it ends.
serve() { setpriv --pdeathsig KILL "$@" >>"$dir/$1.log" 2>&1 & }
crash() {
    trap - TERM INT
    # shellcheck disable=SC2046 # the servers' pids are words
    kill -KILL $(jobs -p) 2>/dev/null || true
    wait || true
    exit 0
}
trap crash TERM INT

wait_for() {  # what, test...
    local what=$1 tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        ((++tries < 400)) || { echo "sound_server.sh: $what did not start; see $dir/*.log" >&2; exit 1; }
        sleep 0.025
    done
}

# What a server killed before left behind.
rm -f "$dir/pulse/native"
case $kind in
pulseaudio)
    serve pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=no \
        --load="module-native-protocol-unix socket=$dir/pulse/native"
    ;;
pipewire)
    export PIPEWIRE_RUNTIME_DIR=$dir/run DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/run/bus
    mkdir -p "$dir/conf/pipewire/pipewire.conf.d" "$dir/conf/wireplumber/main.lua.d" \
        "$dir/conf/wireplumber/bluetooth.lua.d"
    # The graph at one rate, and for the tests at PipeWire's default period
    # of 1024 frames however little a client asks for: on a virtual machine
    # an idle CPU can take 20 ms to wake, and a graph running at a few ms
    # then skips frames of every stream. A longer period asks more of a
    # client's buffer, not less.
    echo "context.properties = { default.clock.rate = $rate default.clock.allowed-rates = [ $rate ]" \
        "default.clock.min-quantum = $period }" >"$dir/conf/pipewire/pipewire.conf.d/10-clock.conf"
    # The session manager links streams to sinks; it must leave the
    # machine's cards, cameras and Bluetooth devices to the user's session.
    # (Read after its own 50-*-config.lua, before 90-enable-all.lua.)
    printf '%s\n' "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" \
        "libcamera_monitor.enabled = false" >"$dir/conf/wireplumber/main.lua.d/51-no-devices.lua"
    echo "bluez_monitor.enabled = false" >"$dir/conf/wireplumber/bluetooth.lua.d/51-no-devices.lua"
    rm -f "$dir/run/bus" "$dir/run/pipewire-0" "$dir/run/pipewire-0.lock"
    serve dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
    wait_for "the session bus" test -S "$dir/run/bus"
    serve pipewire
    wait_for PipeWire test -S "$dir/run/pipewire-0"
    serve wireplumber
    # At info level its log tells each graph cycle that it missed for a
    # client's stream ("(NAME-0) client missed N wakeups"): a cycle in which
    # PipeWire's PulseAudio server ran late plays silence in place of that
    # stream's frames, and the client is not told. The tests count them.
    PIPEWIRE_DEBUG=3 serve pipewire-pulse
    ;;
*)
    echo "sound_server.sh: no such server: $kind" >&2
    exit 2
    ;;
esac

wait_for "the PulseAudio server" pactl info
if [[ $sink == yes ]]; then
    # shellcheck disable=SC2086 # the sink's arguments are words
    pactl load-module module-null-sink sink_name=s rate=44100 channels=2 format=s16le $sink_args >/dev/null
    # PipeWire's session manager may not know the new sink at once.
    wait_for "the null sink" pactl set-default-sink s
fi
for command in "$@"; do
    # shellcheck disable=SC2086 # each command is words
    pactl $command >/dev/null
done
echo ready
wait
