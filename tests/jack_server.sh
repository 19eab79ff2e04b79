#!/usr/bin/env bash
# A private JACK server for the tests: jackd on its dummy driver (real-time
# pace, no sound card), named NAME so that it meets none of the user's, with
# playback ports system:playback_1 and _2. Its log goes to DIR/jackd.log.
#
#   jack_server.sh NAME DIR [--rate N] [--period N]
#     --rate N     the graph's rate (44100 unless given)
#     --period N   frames per process cycle (256 unless given)
#
# Clients reach it with JACK_DEFAULT_SERVER=NAME. "ready" on stdout says that
# they may connect. The server ends when this script does, however it ends:
# SIGUSR1 stops it in order, then the script; SIGTERM or SIGINT kills it
# with SIGKILL, as a crash would. A killed server leaves its files in
# /dev/shm, and JACK counts it among the running servers (eight at most,
# the user's included) until one of the same name starts again, which takes
# them over: a test that kills one starts it again before it ends, and the
# entries that test servers killed otherwise left (a test run killed midway)
# are taken over and given back here before a server starts.
set -euo pipefail

name=$1 dir=$2
shift 2
rate=44100 period=256
while [[ $# -gt 0 ]]; do
    case $1 in
        --rate) rate=$2 ;;
        --period) period=$2 ;;
        *) echo "jack_server.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

export JACK_DEFAULT_SERVER=$name JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# Servers that start or stop at the same moment race on JACK's registry in
# /dev/shm (seen: two tests' servers both up, then neither reachable): one
# at a time, across every test.
lock=${TMPDIR:-/tmp}/keysynth-jack-servers.lock
exec 9>>"$lock"
# A server killed as a crash would is the test's to start again: its name
# is marked with the test's pid meanwhile, and no other start takes it over.
crashed=${TMPDIR:-/tmp}/keysynth-jack-crashed
mkdir -p "$crashed"
mkdir -p "$dir"
log=$dir/jackd.log
flock 9

# The names of our servers that JACK's registry still counts though their
# process is gone: an entry is the server's pid, then "jack-UID:NAME:".
stale_servers() {
    python3 - "$(id -u)" "$crashed" <<'PY'
import os, re, sys
try:
    registry = open("/dev/shm/jack-shm-registry", "rb").read()
except OSError:
    sys.exit()
for entry in re.finditer(rb"jack-%s:(keysynth-test-[^:\0]+):" % sys.argv[1].encode(), registry):
    pid = int.from_bytes(registry[entry.start() - 4:entry.start()], "little")
    name = entry.group(1).decode()
    try:
        test = int(open(os.path.join(sys.argv[2], name)).read())
    except (OSError, ValueError):
        test = 0
    if pid > 0 and not os.path.exists("/proc/%d" % pid) and not (test > 0 and os.path.exists("/proc/%d" % test)):
        print(name)
PY
}
# Whether the server NAME, started as PID, answers a client within 10 s;
# false as soon as its process ends.
answers() {
    local server=$1 pid=$2 tries
    for ((tries = 0; tries < 400; ++tries)); do
        JACK_DEFAULT_SERVER=$server jack_lsp >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.025
    done
    return 1
}
# A server started under a stale name takes its entry over; stopped in
# order, it gives the entry back.
reclaim() {
    local stale=$1 pid
    jackd --no-realtime -n "$stale" -d dummy >/dev/null 2>&1 9>&- &
    pid=$!
    answers "$stale" "$pid" || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
}
for stale in $(stale_servers); do
    reclaim "$stale"
done
rm -f "$crashed/$name"

# Should this script be killed, the server still ends in order (SIGTERM),
# so that it leaves no entry behind.
setpriv --pdeathsig TERM jackd --no-realtime -n "$name" -d dummy -r "$rate" -p "$period" >"$log" 2>&1 9>&- &
server=$!
crash() {
    trap - TERM INT
    echo "$PPID" >"$crashed/$name"
    kill -KILL "$server" 2>/dev/null || true
    wait || true
    exit 0
}
finish() {
    trap - USR1 TERM INT
    flock 9
    kill -TERM "$server" 2>/dev/null || true
    for ((tries = 0; tries < 200; ++tries)); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.025
    done
    kill -KILL "$server" 2>/dev/null || true
    wait || true
    # What clients that never closed left behind, under this server's name.
    rm -f /dev/shm/jack_sem."$(id -u)_${name}"_* "/dev/shm/jack_${name}_$(id -u)_0"
    exit 0
}
trap crash TERM INT
trap finish USR1

if ! answers "$name" "$server"; then
    echo "jack_server.sh: jackd did not start; see $log" >&2
    exit 1
fi
flock -u 9
echo ready
wait "$server"
