# Real sound through a private sound server's null sink that nothing else
# drives, on each server users run: PulseAudio, and PipeWire with its
# PulseAudio server. Natively (output '1'): the sink's monitor, recorded with
# a large latency, must hold exactly the engine's frames for the keys typed,
# none dropped or repeated, and no gap once the program has stopped reporting
# underflows; a minute of notes, and a 2 s stall of the program, with no
# frame lost or skipped and silence only where an underflow was told, at
# PipeWire's own shortest graph period as on a desktop; at PipeWire's usual
# 48 kHz, where the server resamples, the note at its pitch without a break. Through ALSA (output '2', the pulse
# plugin behind a file device): 'w' at its pitch on the attack ramp, in real
# time. A server that goes away and comes back, one that never answers, and
# '.' that quits at once. The same for output '3' through a private JACK
# server on its dummy driver, recorded by a JACK client of ours. A sink and
# a JACK client named to take over the terminal, shown harmlessly, played.
import fcntl
import glob
import os
import re
import select
import signal
import socket
import subprocess
import termios
import threading
import time
import unittest

import numpy as np

import harness

BLOCK_FRAMES = 8192
RATE = 44100
W_PITCH = float(np.float32(8.1757989 * 2 ** ((61 + 11) / 12.0)))  # 523.251160
RENDER_KEYS = os.environ.get("RENDER_KEYS", "render_keys")
JACK_RECORDER = os.environ.get("JACK_RECORDER", "jack_recorder")
MAX_LATENCY = 0.4  # the sound server output's bound on its latency, in seconds
# PipeWire's longest graph period by default, in the graph's frames: a cycle
# its late thread plays as silence telling no client.
PIPEWIRE_CYCLE = 2048
# A name another program might give its sink or JACK client to take over
# the user's terminal: it sets the title, clears the screen, forges a menu
# line, rings, and starts a C1 control sequence (U+009B), between letters of
# the name that must show as they are. The shown form is what the menu
# prints for it.
HOSTILE_NAME = "x\x1b]0;pwned\x07\x1b[2J\r\n9 - forged\t\x7f\u009b31m \u00e9t\u00e9"
HOSTILE_SHOWN = r"x\x1b]0;pwned\x07\x1b[2J\x0d\x0a9 - forged\x09\x7f\xc2\x9b31m " + "\u00e9t\u00e9"
UNDERFLOW = re.compile(r"^keysynth: the sound ran dry \(underflow (\d+)\); latency (?:raised to|at its limit of) "
                       r"(\d+) ms$")


class Program:
    """keysynth with its keys on a pipe, stdout in a file and stderr read
    line by line as it comes, each line with the time it arrived. Another
    build of it may be named."""

    def __init__(self, test, env, program=None, name="stdout.txt"):
        self.test = test
        self.out_path = os.path.join(test.tmp, name)
        out = open(self.out_path, "wb")
        test.addCleanup(out.close)
        self.proc = test.spawn(["timeout", "-k", "5", "90", program or harness.KEYSYNTH], env=env,
                               stdin=subprocess.PIPE, stdout=out, stderr=subprocess.PIPE)
        test.addCleanup(self.proc.stdin.close)
        self.errors = []  # (time, line)
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.errors.append((time.monotonic(), line.decode("latin-1").rstrip("\n")))

    def stdout_bytes(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stdout(self):
        return self.stdout_bytes().decode("latin-1")

    def stderr(self):
        return "\n".join(line for _, line in self.errors)

    def program_pid(self):
        """keysynth's own pid: self.proc is the timeout that runs it."""
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as children:
            return int(children.read().split()[0])

    def type(self, keys):
        self.proc.stdin.write(keys.encode())
        self.proc.stdin.flush()

    def wait_for(self, condition, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            self.test.assertIsNone(self.proc.poll(), self.report())
            self.test.assertLess(time.monotonic(), deadline, self.report())
            time.sleep(0.01)

    def finish(self):
        self.type(".")
        status = self.proc.wait(timeout=30)
        self.reader.join(timeout=10)
        return status

    def report(self):
        return "stdout:\n%s\nstderr:\n%s" % (self.stdout()[-2000:], self.stderr())

    def underflows(self):
        """(count, latency in ms) from the last underflow line, or None."""
        for _, line in reversed(self.errors):
            m = UNDERFLOW.match(line)
            if m:
                return int(m.group(1)), int(m.group(2))
        return None


class HeldProgram(Program):
    """keysynth whose standard output the test can hold still, as the world
    outside may: a terminal (a pseudo-terminal that is its console) held by
    Ctrl-S, or a pipe of 4096 bytes that its reader stops reading. Its
    output is collected while it is not held."""

    def __init__(self, test, env, terminal):
        self.test = test
        self.terminal = terminal
        self.out = b""
        self.reading = threading.Event()
        self.reading.set()
        argv = ["timeout", "-k", "5", "90", harness.KEYSYNTH]
        if terminal:
            self.keys, slave = os.openpty()
            self.source = self.keys
            self.proc = test.spawn(argv, env=env, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0))
            os.close(slave)
            test.addCleanup(os.close, self.keys)
        else:
            self.proc = test.spawn(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            fcntl.fcntl(self.proc.stdout.fileno(), 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
            self.keys = self.proc.stdin.fileno()
            self.source = self.proc.stdout.fileno()
            test.addCleanup(self.proc.stdin.close)
            test.addCleanup(self.proc.stdout.close)
        self.errors = []
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()
        threading.Thread(target=self._read_stdout, daemon=True).start()

    def _read_stdout(self):
        while True:
            self.reading.wait()
            if not select.select([self.source], [], [], 0.05)[0] or not self.reading.is_set():
                continue
            try:
                chunk = os.read(self.source, 65536)
            except OSError:  # the terminal's other side is gone
                return
            if not chunk:
                return
            self.out += chunk

    def stdout_bytes(self):
        return self.out.replace(b"\r\n", b"\n") if self.terminal else self.out

    def type(self, keys):
        os.write(self.keys, keys.encode())

    def hold(self):
        if self.terminal:
            self.type("\x13")  # Ctrl-S
        else:
            self.reading.clear()

    def release(self):
        if self.terminal:
            self.type("\x11")  # Ctrl-Q
        else:
            self.reading.set()


class Recorder:
    """What a recording process writes on its stdout, raw 16-bit stereo
    frames at `rate`: each chunk kept with the time it arrived."""

    def __init__(self, proc, rate=RATE):
        self.proc = proc
        self.rate = rate
        self.chunks = []
        self.arrivals = []  # (time, frames recorded so far)
        self.frames = 0
        self.first_sound = None  # index of the first sounding frame
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        pending = b""
        while True:
            data = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not data:
                return
            now = time.monotonic()
            pending += data
            whole = len(pending) - len(pending) % 4
            chunk = np.frombuffer(pending[:whole], dtype="<i2")
            if self.first_sound is None and chunk.any():
                self.first_sound = self.frames + np.flatnonzero(chunk)[0] // 2
            self.chunks.append(pending[:whole])
            pending = pending[whole:]
            self.frames += whole // 4
            self.arrivals.append((now, self.frames))

    def stop(self):
        self.proc.send_signal(2)  # SIGINT: the recorder ends cleanly
        status = self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        return status

    def samples(self):
        return np.frombuffer(b"".join(self.chunks), dtype="<i2").reshape(-1, 2)

    def time_of_frame(self, index):
        """Wall time at which frame `index` was played: each chunk arrives
        after its last frame was played; the least delayed one fixes the
        time of frame 0."""
        start = min(t - n / self.rate for t, n in list(self.arrivals))
        return start + index / self.rate

    def frame_at(self, when):
        return (when - self.time_of_frame(0)) * self.rate


class MonitorRecorder(Recorder):
    """Records the null sink's monitor with parec. On PulseAudio at a large
    latency: a low one would drive the sink and hide a client's too-small
    buffers. PipeWire's null sink keeps its own pace whatever a recorder
    asks, but hands a recorder at 1 s its frames about 0.6 s late, which
    would spoil their times; at 200 ms they are right."""

    LATENCY_MS = {"pulseaudio": 1000, "pipewire": 200}

    def __init__(self, test, env, server, sink="s"):
        super().__init__(test.spawn(["parec", "--raw", "-d", sink + ".monitor", "--format=s16le", "--rate=%d" % RATE,
                                     "--channels=2", "--latency-msec=%d" % self.LATENCY_MS[server]], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))


class JackRecorder(Recorder):
    """Our JACK client "rec": what reaches its ports rec:in_1 and rec:in_2,
    every period as the graph runs it."""

    def __init__(self, test, env, rate=RATE, name="rec"):
        proc = test.spawn([JACK_RECORDER, name], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = b""
        deadline = time.monotonic() + 20
        while not said.endswith(b"ready\n") and time.monotonic() < deadline:
            if select.select([proc.stderr], [], [], 1)[0]:
                chunk = os.read(proc.stderr.fileno(), 64)
                if not chunk:
                    break
                said += chunk
        test.assertTrue(said.endswith(b"ready\n"), "the JACK recorder did not start: %r" % said)
        super().__init__(proc, rate)

    def stop(self):
        status = super().stop()
        self.proc.stderr.close()
        return status


def render(tmp, blocks, *keys):
    """The engine's frames (left channel) for `blocks` blocks with the keys
    ("w@12": 'w' just before block 12)."""
    path = os.path.join(tmp, "rendered.raw")
    subprocess.run([RENDER_KEYS, path, str(blocks), *keys], stdout=subprocess.DEVNULL, check=True)
    frames = np.fromfile(path, dtype="<i2").reshape(-1, 2)
    return frames[:, 0].astype(np.int64)


def align(recorded, rendered, period=None, skips=None):
    """Walks the recording against the rendering from their first frames.
    Silence inserted into the recording (an underflow) is skipped and noted
    as a gap (recording index, frames). Silence that stands in place of as
    many frames, the recording going on as far on in the rendering as the
    silence lasted, is noted apart, as replaced (recording index, frames): a
    sound server that missed a graph cycle plays silence for that cycle's
    frames and does not tell its client. Into a JACK graph of that period, a
    client that missed its period may also have one passed on twice or not
    at all: where the recording's next frames stand whole periods on or back
    in the rendering, that is a gap too (frames skipped, repeated if
    negative). Given a list `skips`, frames the recording goes on past
    (up to a second of them) are looked for as well and noted there
    (recording index, frames skipped). Any other difference is a dropped,
    repeated or wrong frame. Returns (gaps, replaced, index of the first
    frame that does not match or len(recorded) when all do)."""
    shifts = sorted((k * period for k in range(-8, 9) if k), key=abs) if period else ()
    probe = 64
    gaps = []
    replaced = []
    i = j = 0
    while i < len(recorded) and j < len(rendered):
        n = min(len(recorded) - i, len(rendered) - j)
        diff = np.flatnonzero(recorded[i:i + n] != rendered[j:j + n])
        if len(diff) == 0:
            return gaps, replaced, i + n
        i += diff[0]
        j += diff[0]
        want = recorded[i:i + probe]
        shift = next((k for k in shifts if j + k >= 0 and np.array_equal(rendered[j + k:j + k + len(want)], want)),
                     None)
        if shift is not None:
            gaps.append((i, shift))
            j += shift
            continue
        if recorded[i] != 0:
            if skips is not None:
                # Long enough that the note a period on is no match.
                ahead = find_ahead(rendered[j + 1:j + RATE], recorded[i:i + 1024])
                if ahead is not None:
                    skips.append((i, ahead + 1))
                    j += ahead + 1
                    continue
            return gaps, replaced, i
        rest = np.flatnonzero(recorded[i:])
        if len(rest) == 0:
            return gaps, replaced, len(recorded)
        silence = rest[0]
        after = recorded[i + silence:i + silence + probe]
        if (not np.array_equal(rendered[j:j + len(after)], after)
                and np.array_equal(rendered[j + silence:j + silence + len(after)], after)):
            replaced.append((i, silence))
            j += silence
        else:
            gaps.append((i, silence))
        i += silence
    return gaps, replaced, i


def find_ahead(rendered, want):
    """Where `want` first stands whole in `rendered`, or None."""
    if len(want) == 0 or len(rendered) < len(want):
        return None
    windows = np.lib.stride_tricks.sliding_window_view(rendered, len(want))
    hits = np.flatnonzero((windows == want).all(axis=1))
    return int(hits[0]) if len(hits) else None


def walk_notes(test, recorder, key_times, run_blocks):
    """The recording, from its first sounding frame to its last, against the
    engine's frames for 'w' typed at each of key_times: the block of the
    first key is the one whose rendering gives the recording, each later
    key's the one within a few blocks of its time that gives the most of it.
    Returns (gaps, silences in place of frames, frames skipped, frames
    matched, frames recorded), as align() notes them."""
    recorded = recorder.samples()[:, 0].astype(np.int64)
    sounding = np.flatnonzero(recorded)
    test.assertGreater(len(sounding), 0, "nothing sounded")
    note = recorded[sounding[0]:sounding[-1] + 1]

    def walk(blocks):
        rendered = render(test.tmp, run_blocks + 2, *["w@%d" % b for b in blocks])
        skips = []
        gaps, replaced, matched = align(note, rendered[np.flatnonzero(rendered)[0]:], None, skips)
        return matched, gaps, replaced, skips

    walks = []
    for k in range(run_blocks):
        walks.append((walk([k]), [k]))
        if walks[-1][0][0] >= min(len(note), 5 * RATE):
            break
    (matched, gaps, replaced, skips), keys = max(walks, key=lambda w: w[0][0])
    for t in key_times[1:]:
        near = keys[0] + round((t - key_times[0]) * RATE / BLOCK_FRAMES)
        (matched, gaps, replaced, skips), keys = max(((walk(keys + [b]), keys + [b]) for b in range(near - 3, near + 4)),
                                                     key=lambda w: w[0][0])
    return gaps, replaced, skips, matched, len(note)


def pulse_pitch(test, note):
    """The pitch of a pulse wave (+a for a third of a period, 0, -a, 0), from
    its rising edges fitted over the whole note."""
    rises = np.flatnonzero((note[1:] > 0) & (note[:-1] <= 0)) + 1
    test.assertGreater(len(rises), 100)
    period = np.polyfit(np.arange(len(rises)), rises, 1)[0]
    return RATE / period


def spectral_pitch(note, rate=RATE):
    """The strongest frequency between 300 and 1000 Hz, for a note whose
    edges a resampler has rounded: the peak of a windowed spectrum, refined
    by a parabola through its neighbours."""
    spectrum = np.abs(np.fft.rfft(note * np.hanning(len(note))))
    bins = np.arange(len(spectrum)) * rate / len(note)
    band = np.flatnonzero((bins > 300) & (bins < 1000))
    k = band[np.argmax(spectrum[band])]
    a, b, c = np.log(spectrum[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / len(note)


def assert_engines_frames(test, program, recorder, run_blocks, key_time, label, first_latency_ms, max_latency,
                          jack_xruns=None, missed_cycles=0):
    """The recording holds exactly the engine's frames for 'w' typed at
    key_time, from its first sounding frame to its last, in some block
    before run_blocks: none dropped, repeated or wrong, a gap (silence
    inserted) only for an underflow the program reported, and 3 s unbroken
    at the end. The key's block sounds within a block's wait and the
    latency. Silence in place of frames only for a graph cycle the sound
    server said it missed (missed_cycles): those come at any time. Into a
    JACK graph (256-frame periods) a gap may also be a period skipped or
    repeated, one for each xrun the server counted: those come at any time,
    and only every doubling of the count is told. Returns the gaps and the
    silences in place of frames, each (index in the note, frames)."""
    frames = recorder.samples()
    test.assertTrue((frames[:, 0] == frames[:, 1]).all(), "channels differ")
    recorded = frames[:, 0].astype(np.int64)
    sounding_at = np.flatnonzero(recorded)
    test.assertGreater(len(sounding_at), 0, "nothing sounded")
    first, last = sounding_at[0], sounding_at[-1]
    note = recorded[first:last + 1]

    # The block in which the key landed: the one whose rendering, from
    # its first sounding frame, is what was recorded.
    blocks = run_blocks + len(note) // BLOCK_FRAMES + 2
    tried = []
    for k in range(run_blocks):
        rendered = render(test.tmp, blocks, "w@%d" % k)
        start = np.flatnonzero(rendered)[0]
        gaps, replaced, matched = align(note, rendered[start:], None if jack_xruns is None else 256)
        tried.append(matched)
        if matched == len(note):
            break
    test.assertEqual(matched, len(note), "no key block gives the recorded note; frames matched for each: %s"
                     % tried)
    key_block = k
    reported = program.underflows()
    underflows, latency = reported if reported else (0, first_latency_ms)
    if label.startswith("pipewire") and len(gaps) > underflows:
        # PipeWire's server, its thread late, may put one of its longest
        # graph cycles (2048 frames) of silence before the stream's frames
        # and tell no client: beyond the underflows told, those are its own.
        whole = [g for g in gaps if min(g[1] % PIPEWIRE_CYCLE, PIPEWIRE_CYCLE - g[1] % PIPEWIRE_CYCLE) <= 30]
        forgiven = whole[:len(gaps) - underflows]
        gaps = [g for g in gaps if g not in forgiven]
        print("\n%s: %d whole graph cycles of silence put in by the server untold" % (label, len(forgiven)))
    settled = len(note) - (gaps[-1][0] + max(gaps[-1][1], 0) if gaps else 0)
    if jack_xruns is not None:
        # The server logs one xrun for a run of failing cycles: periods lost
        # within 50 ms of each other are one.
        lost = sorted(i for i, _ in gaps + replaced)
        stalls = sum(1 for n, i in enumerate(lost) if n == 0 or i - lost[n - 1] > RATE // 20)
        test.assertLessEqual(stalls, jack_xruns, "gaps %s, %s but %d xruns" % (gaps, replaced, jack_xruns))
    else:
        test.assertLessEqual(len(replaced), missed_cycles, "silence in place of frames at %s but %d cycles missed "
                             "by the server" % ([(first + i, n) for i, n in replaced], missed_cycles))
        test.assertLessEqual(len(gaps), underflows, "gaps %s but %d underflows reported" % (gaps, underflows))
        # After the last gap, the note plays on without one to its end.
        test.assertGreater(settled, 3 * RATE, "less than 3 s of the note after its last gap: gaps %s; %s"
                           % ([(first + i, n) for i, n in gaps], program.stderr()))
    if gaps and jack_xruns is None:
        last_gap_at = recorder.time_of_frame(first + gaps[-1][0])
        last_report = max(t for t, line in program.errors if UNDERFLOW.match(line))
        test.assertLess(last_gap_at, last_report + 1.0, "a gap after the last underflow reported")

    # From the key to the first frame of its block on the sink: up to a
    # block's wait for the next render, plus the latency.
    block_start = first - (start - key_block * BLOCK_FRAMES)
    delay = recorder.time_of_frame(block_start) - key_time
    gap_frames = sum(abs(n) for _, n in gaps + replaced)
    print("\n%s: key block %d, key-to-sound %.0f ms, %d underflows, latency settled at %d ms; "
          "note %.2f s with %d gaps and %d cycles of silence in place of frames (%d frames; %d cycles missed by "
          "the server), %.2f s without a gap at its end, delivery %.4f"
          % (label, key_block, 1000 * delay, underflows, latency, len(note) / RATE, len(gaps), len(replaced),
             gap_frames, missed_cycles, settled / RATE, (len(note) - gap_frames) / len(note)))
    # The recording's clock is known to within a few milliseconds, and into
    # a JACK recorder the key's block may sound at once; but a JACK graph
    # that ran late at an xrun has lost time that its frames do not count.
    if not jack_xruns:
        test.assertGreater(delay, -0.01)
        test.assertLess(delay, BLOCK_FRAMES / RATE + max_latency + 0.15)
    return gaps, replaced


def listen_in_silence(test, path):
    """A server at `path` that takes connections and never says a word."""
    listener = socket.socket(socket.AF_UNIX)
    test.addCleanup(listener.close)
    listener.bind(path)
    listener.listen(16)
    held = []
    test.addCleanup(lambda: [c.close() for c in held])
    threading.Thread(target=lambda: [held.append(listener.accept()[0]) for _ in range(16)], daemon=True).start()


def assert_menus_come(test, env, keys, label):
    """For each output key, a fresh keysynth shows its driver menu within 4 s
    (a silent server is given 1.5 s; the rest is room for a busy machine)
    and Escape there ends it with status 0."""
    for key in keys:
        program = Program(test, env)
        typed = time.monotonic()
        program.type(key)
        program.wait_for(lambda: re.search(r"Driver list\n.*ESC to quit\n", program.stdout(), re.S), timeout=10)
        shown = time.monotonic() - typed
        program.type("\x1b")
        test.assertEqual(program.proc.wait(timeout=30), 0, program.report())
        print("\n%s, '%s': driver menu after %.0f ms" % (label, key, 1000 * shown))
        test.assertLess(shown, 4.0)


def assert_told_once_each_way(test, program, server):
    """The loss of `server` and its return, each told on stderr once."""
    for line in ("keysynth: sound lost (%s went away)" % server, "keysynth: sound back (%s answers again)" % server):
        test.assertEqual(program.stderr().count(line), 1, program.stderr())


def play_on_server(program):
    """Chooses the sound server's first sink and waits for the key guide."""
    program.type("1")
    program.wait_for(lambda: re.search(r"^Enlightment Sound Daemon Driver list\n-{57}\n1 - [^\n]+\n-{57}\n",
                                       program.stdout(), re.M))
    program.type("1")
    program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())


def wait_until_rendered(program):
    """Types 'w', then keys that only print the status, until the note line
    shows the pitch that a rendered block stored: the note is playing."""
    program.type("w")
    while "Note [61] -> [523.251160]" not in program.stdout():
        shown = program.stdout().count("Note [")
        program.type("A")
        program.wait_for(lambda: program.stdout().count("Note [") > shown)


def wait_for_note(program, recorder):
    """Until the note has played for 6 s, and on until the sink has played 3 s
    of it since the last underflow the program reported."""
    def played():
        if recorder.first_sound is None or recorder.frames - recorder.first_sound < 6 * RATE:
            return False
        reports = [t for t, line in list(program.errors) if UNDERFLOW.match(line)]
        return not reports or recorder.frames >= recorder.frame_at(max(reports)) + 3 * RATE

    program.wait_for(played, timeout=60)


def driver_menu(program):
    """The lines of the driver menu, once it has been printed whole."""
    menu = r"Driver list\n-{57}\n((?:.*\n)*?)-{57}\nPress"
    program.wait_for(lambda: re.search(menu, program.stdout()))
    return re.search(menu, program.stdout_bytes().decode()).group(1).splitlines()


def assert_no_control_reaches_the_terminal(test, program):
    """What the program printed, on stdout and on stderr, is UTF-8 with no
    control in it but the line feed (stdout is a file and TERM is unset, so
    "clear" prints nothing there)."""
    err = "\n".join(line for _, line in program.errors).encode("latin-1")
    for name, data in (("stdout", program.stdout_bytes()), ("stderr", err)):
        text = data.decode("utf-8")
        controls = [(i, c) for i, c in enumerate(text) if (c < " " and c != "\n") or "\x7f" <= c <= "\x9f"]
        test.assertEqual(controls, [], "controls on %s:\n%s" % (name, program.report()))


def quit_time(test, program):
    """Seconds from '.' to the end of the program, which must be 0."""
    typed = time.monotonic()
    program.type(".")
    test.assertEqual(program.proc.wait(timeout=30), 0, program.report())
    return time.monotonic() - typed


# What a program prints on stdout while playing, line by line: the key
# guide, and the lines of the keys and the envelope.
KNOWN_LINE = re.compile(r"(\[.*\] (modifier les trucs |change type OSC1 .*|pour les notes .*)|"
                        r"Note \[-?\d+\] -> \[[\d.]+\]|Freq \[.*\] Ampl \[.*\] Phase \[.*\] - AFreq \[.*\] "
                        r"AAmpl \[.*\] APhase \[.*\]  |TRIG|UNTRIG|Segment \[[01]\]|)$")


def assert_held_output_never_stops_the_sound(test, program, recorder, played_at, label, first_latency_ms, max_latency,
                                             jack_log=None, server=None):
    """'w', then stdout held still for 5 s and until the sink has played
    the note a second past the end of its attack, with a key typed
    meanwhile whose status cannot come out. The sound goes on all the
    while: the recording is the engine's frames, with no gap but where the
    device was told to have run dry, and none as long as the hold. Once
    stdout moves, the envelope's Segment line comes out, once, after the
    key's status display began, and every line whole."""
    program.wait_for(lambda: recorder.frames > 0)
    key_time = time.monotonic()
    program.type("w")
    program.wait_for(lambda: "Note [61]" in program.stdout())
    program.hold()
    held = time.monotonic()
    # Status displays enough to fill a pipe three times over; a stopped
    # terminal takes none.
    program.type("A" * 24)
    attack = 100000
    program.wait_for(lambda: recorder.first_sound is not None
                     and recorder.frames > recorder.first_sound + attack + RATE
                     and time.monotonic() - held >= 5, timeout=60)
    printed_while_held = program.stdout()
    program.release()
    released = time.monotonic()
    program.wait_for(lambda: "Segment [0]" in program.stdout())
    shown = time.monotonic() - released
    wait_for_note(program, recorder)
    test.assertEqual(program.finish(), 0, program.report())
    run_blocks = int((time.monotonic() - played_at) * RATE / BLOCK_FRAMES) + 2
    recorder.stop()

    test.assertNotIn("Segment", printed_while_held)
    out = program.stdout()
    test.assertEqual(out.count("Segment [0]\n"), 1, program.report())
    test.assertLess(out.index("Note [61]"), out.index("Segment [0]"), program.report())
    test.assertEqual(out.count("Note [61]"), 26, program.report())  # for 'w', each 'A' and '.'
    # From the key guide on: a terminal echoes the menu's keys typed before
    # the program had it.
    playing = out[out.index(harness.KEY_GUIDE):]
    test.assertEqual([line for line in playing.split("\n") if not KNOWN_LINE.match(line)], [], program.report())
    test.assertNotIn("sound lost", program.stderr())

    xruns = None
    if jack_log:
        with open(jack_log, errors="replace") as log:
            xruns = log.read().count("JackEngine::XRun")
    gaps, replaced = assert_engines_frames(test, program, recorder, run_blocks, key_time, label, first_latency_ms,
                                           max_latency, jack_xruns=xruns,
                                           missed_cycles=server.missed_cycles() if server else 0)
    longest = max([abs(n) for _, n in gaps + replaced], default=0)
    print("%s: stdout held %.1f s; the Segment line out %.0f ms after it moved; longest gap %d frames"
          % (label, released - held, 1000 * shown, longest))
    # A busy machine may still run dry while stdout is held; those gaps are
    # told, checked above, and last a latency or so. A stdout that held up
    # the sound would leave one as long as the hold.
    test.assertLess(longest, RATE, "the sound stopped while stdout was held")


class ServerSound:
    """Played through a sound server: the classes below run these on each
    server, named by `server`, whose stream starts at `start_latency_ms`."""
    server = None
    start_latency_ms = None

    def test_the_sound_server_plays_the_engines_frames_in_real_time(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        # The sink must not rewind: a rewind takes back frames that the
        # monitor has already handed to the recorder, which would then show
        # a loss that the sink never played.
        server = self.start_server(env, self.server, "--sink-args", "norewinds=1")
        recorder = MonitorRecorder(self, env, self.server)
        program = Program(self, env)

        program.type("1")
        program.wait_for(lambda: re.search(r"^Enlightment Sound Daemon Driver list\n-{57}\n1 - [^\n]+\n-{57}\n",
                                           program.stdout(), re.M))
        program.type("1")
        program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())
        played_at = time.monotonic()
        # A fresh null sink may take a couple of seconds to start playing;
        # its monitor's first frames say that it has.
        program.wait_for(lambda: recorder.frames > 0)

        key_time = time.monotonic()
        program.type("w")

        wait_for_note(program, recorder)
        self.assertEqual(program.finish(), 0, program.report())
        run_blocks = int((time.monotonic() - played_at) * RATE / BLOCK_FRAMES) + 2
        recorder.stop()
        assert_engines_frames(self, program, recorder, run_blocks, key_time, self.server, self.start_latency_ms,
                              MAX_LATENCY, missed_cycles=server.missed_cycles())

    def held_output(self, terminal):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        server = self.start_server(env, self.server, "--sink-args", "norewinds=1")
        recorder = MonitorRecorder(self, env, self.server)
        program = HeldProgram(self, env, terminal)
        play_on_server(program)
        assert_held_output_never_stops_the_sound(self, program, recorder, time.monotonic(),
                                                 "%s, %s" % (self.server, "Ctrl-S" if terminal else "unread pipe"),
                                                 self.start_latency_ms, MAX_LATENCY, server=server)

    def test_a_terminal_held_by_ctrl_s_never_stops_the_sound(self):
        self.held_output(terminal=True)

    def test_a_stdout_pipe_left_unread_never_stops_the_sound(self):
        self.held_output(terminal=False)

    def play_notes(self, seconds, stall=0):
        """'w' every 20 s for `seconds` on a sink that nothing else drives,
        the program stopped (SIGSTOP) for `stall` seconds 2 s into the
        first note. PipeWire's graph at its own shortest period, as on a
        desktop: the period then follows what the program asks. Returns the
        program, and the walk of the recording (walk_notes)."""
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        # A sink that rewinds would take back frames its monitor has already
        # handed to the recorder (see README).
        server = self.start_server(env, self.server, "--sink-args", "norewinds=1", "--period", "32")
        recorder = MonitorRecorder(self, env, self.server)
        program = Program(self, env)
        play_on_server(program)
        played_at = time.monotonic()
        program.wait_for(lambda: recorder.frames > 0)
        keys = []
        for n in range(0, seconds, 20):
            program.wait_for(lambda: not keys or time.monotonic() >= keys[0] + n, timeout=seconds + 30)
            keys.append(time.monotonic())
            program.type("w")
            if stall and n == 0:
                program.wait_for(lambda: recorder.first_sound is not None
                                 and recorder.frames > recorder.first_sound + 2 * RATE)
                # The whole process group: keysynth and the timeout above it.
                os.killpg(program.proc.pid, signal.SIGSTOP)
                time.sleep(stall)
                os.killpg(program.proc.pid, signal.SIGCONT)
        program.wait_for(lambda: time.monotonic() >= keys[0] + seconds, timeout=seconds + 30)
        self.assertEqual(program.finish(), 0, program.report())
        run_blocks = int((time.monotonic() - played_at) * RATE / BLOCK_FRAMES) + 2
        recorder.stop()
        return program, server, walk_notes(self, recorder, keys, run_blocks)

    def assert_nothing_lost(self, program, gaps, replaced, skips, matched, length):
        """The recording is the engine's frames, none skipped. A gap is
        silence an underflow inserted: told (one line may tell several), and
        only delaying the frames. Silence in place of frames is a graph cycle
        that PipeWire's PulseAudio server took from the stream's buffer and
        never played; the program, which had given it two periods ahead, is
        not told. At the graph's longest period, 2048 frames, which the
        program's latency asks for, the server's thread was then 46 ms late
        (its log does not always say so): the machine's doing, not the
        program's. At 40 ms the periods were 256 frames, and an idle machine
        lost a few a minute. Silence followed by frames skipped is both at
        once: silence inserted, then more of it in place of the frames
        skipped."""
        self.assertEqual(matched, length, "the recording is not the engine's frames")
        for at, n in list(skips):
            silence = next((g for g in gaps if g[0] + g[1] == at and g[1] >= n), None)
            if silence:
                skips.remove((at, n))
                gaps.remove(silence)
                if silence[1] > n:
                    gaps.append((silence[0], silence[1] - n))
                replaced.append((at - n, n))
        self.assertEqual(skips, [], "frames skipped")
        self.assertLessEqual(len(gaps), (program.underflows() or (0,))[0], program.stderr())
        # The note's own zeros (up to 15 frames on either side) may lengthen
        # a stretch of silence.
        self.assertEqual([n for _, n in replaced if n % PIPEWIRE_CYCLE > 30], [],
                         "silence in place of a short period's frames")

    def test_a_minute_of_notes_loses_no_frame(self):
        # A minute: PipeWire at a short latency lost a few cycles a minute
        # on an idle machine; it runs beside the other tests.
        program, server, (gaps, replaced, skips, matched, length) = self.play_notes(60)
        told = [line for _, line in program.errors if UNDERFLOW.match(line)]
        print("\n%s: %.1f s of notes, %d frames matched; gaps %s, silence in place of frames %s (%d cycles missed "
              "by the server), skipped %s; underflows told: %s"
              % (self.server, length / RATE, matched, gaps, replaced, server.missed_cycles(), skips, told))
        self.assert_nothing_lost(program, gaps, replaced, skips, matched, length)

    def test_a_two_second_stall_inserts_silence_told_once_and_skips_no_frame(self):
        program, server, (gaps, replaced, skips, matched, length) = self.play_notes(8, stall=2)
        told = [line for _, line in program.errors if UNDERFLOW.match(line)]
        print("\n%s: a 2 s stall: gaps %s, silence in place of frames %s, skipped %s; told: %s"
              % (self.server, gaps, replaced, skips, told))
        self.assert_nothing_lost(program, gaps, replaced, skips, matched, length)
        self.assertRegex(told[0] if told else "", r"\(underflow 1\); latency raised to", program.stderr())
        # The stall, less what the buffer held, as one stretch of silence.
        longest = max(gaps, key=lambda g: g[1])
        self.assertGreater(longest[1], 1.5 * RATE, gaps)
        self.assertLess(longest[1], 2.5 * RATE, gaps)

    def test_alsa_plays_w_at_its_pitch_on_the_attack_ramp_after_the_key(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_server(env, self.server)
        capture = os.path.join(self.tmp, "played.raw")
        env["ALSA_CONFIG_PATH"] = self.alsa_capture_config("pulse", capture)
        program = Program(self, env)

        def captured():
            """The capture files in the order written."""
            return sorted(glob.glob(glob.escape(capture) + "*"))

        def size():
            return sum(os.path.getsize(f) for f in captured())

        program.type("2")  # ALSA
        menu = r"^(\d+) - capture\n.*ESC to quit\n"
        program.wait_for(lambda: re.search(menu, program.stdout(), re.M | re.S))
        self.assertIn("Alsa Driver list\n", program.stdout())
        program.type(re.search(menu, program.stdout(), re.M | re.S).group(1))
        program.wait_for(lambda: size() > 0)
        started = time.monotonic()  # the device starts taking frames
        program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())

        # Some silence first, then the note for a block and more.
        program.wait_for(lambda: size() >= 4 * (BLOCK_FRAMES // 2))
        written_at_key = size() // 4
        key_time = time.monotonic()
        program.type("w")
        program.wait_for(lambda: size() // 4 >= written_at_key + 3 * BLOCK_FRAMES)
        self.assertEqual(program.finish(), 0, program.report())

        frames = np.concatenate([np.fromfile(f, dtype="<i2") for f in captured()]).reshape(-1, 2)
        self.assertTrue((frames[:, 0] == frames[:, 1]).all(), "channels differ")
        v = frames[:, 0].astype(np.int64)
        sounding = np.flatnonzero(v)
        self.assertGreater(len(sounding), 0, "nothing sounded")
        first, last = sounding[0], sounding[-1]
        # Silence up to the key: nothing handed to the device before it sounds.
        self.assertGreaterEqual(first, written_at_key)

        note = v[first:last + 1]  # the device plays out in silence at the end
        pitch = pulse_pitch(self, note)
        self.assertLess(abs(pitch / W_PITCH - 1), 0.005, "pitch %.3f Hz" % pitch)
        positive = np.count_nonzero(note > 0) / len(note)
        negative = np.count_nonzero(note < 0) / len(note)
        self.assertAlmostEqual(positive, 1 / 3, delta=0.01)
        self.assertAlmostEqual(negative, 1 / 3, delta=0.01)

        # The attack: after n frames the level is n / 200000, and a sample
        # is 10000 x level x (1 + level). Infer the trigger frame from the
        # sounding samples, then check every one of them against the ramp.
        idx = first + np.flatnonzero(note)
        mag = np.abs(v[idx]).astype(np.float64)
        level = (-1 + np.sqrt(1 + 4 * mag / 10000.0)) / 2
        trigger = np.median(idx - level * 200000)
        n = idx - trigger
        expected = np.floor(10000.0 * (n / 200000) * (1 + n / 200000))
        worst = np.max(np.abs(mag - expected))
        self.assertLessEqual(worst, 3, "samples off the attack ramp by up to %d" % worst)
        self.assertGreater(n[-1], BLOCK_FRAMES)

        played_at_key = (key_time - started) * RATE
        delay = (first - played_at_key) / BLOCK_FRAMES
        print("\nALSA: key-to-sound %.2f blocks (%.0f ms); pitch %.3f Hz; %d frames captured"
              % (delay, delay * BLOCK_FRAMES / RATE * 1000, pitch, len(v)))
        self.assertLess(delay, 3, "more than three blocks from key to sound")


    def test_a_server_that_goes_away_and_comes_back_is_told_each_way_and_plays_again(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        server = self.start_server(env, self.server)
        program = Program(self, env)
        play_on_server(program)
        wait_until_rendered(program)
        server.kill()
        program.wait_for(lambda: "sound lost" in program.stderr())
        program.type("A")  # keys are still handled
        server.start()
        answered = time.monotonic()
        recorder = MonitorRecorder(self, env, self.server)
        program.wait_for(lambda: "sound back" in program.stderr())
        back = [t for t, line in list(program.errors) if "sound back" in line][0] - answered
        # The note sounds on the new server's sink.
        program.wait_for(lambda: recorder.first_sound is not None)
        self.assertEqual(program.finish(), 0, program.report())
        recorder.stop()
        print("\n%s: sound back %.0f ms after the server answered again" % (self.server, 1000 * back))
        self.assertLess(back, 2.0)
        assert_told_once_each_way(self, program, "the sound server")

    def test_dot_quits_at_once_through_the_server_and_through_alsa(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_server(env, self.server)
        env["ALSA_CONFIG_PATH"] = self.alsa_capture_config("pulse", "/dev/null")
        took = {}
        for output in ("1", "2"):
            program = Program(self, env)
            if output == "1":
                play_on_server(program)
            else:
                program.type("2")
                menu = r"^(\d+) - capture\n.*ESC to quit\n"
                program.wait_for(lambda: re.search(menu, program.stdout(), re.M | re.S))
                program.type(re.search(menu, program.stdout(), re.M | re.S).group(1))
                program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())
            wait_until_rendered(program)
            took[output] = quit_time(self, program)
        print("\n%s: '.' quits in %.0f ms on output 1, %.0f ms on output 2"
              % (self.server, 1000 * took["1"], 1000 * took["2"]))
        # What the device holds may play out, for no longer than its
        # latency (at most 0.4 s), never a fixed wait.
        for output, seconds in took.items():
            self.assertLess(seconds, 1.0, "output %s" % output)

    def test_a_sink_described_to_drive_the_terminal_shows_as_one_harmless_line_and_plays(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_server(env, self.server)
        # A second null sink, "h". The description is quoted once for the
        # module's arguments and once for the property list; both servers
        # take its bytes as they are.
        subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=h", "rate=44100", "channels=2",
                        "format=s16le", "sink_properties='device.description=\"%s\"'" % HOSTILE_NAME],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not re.search(r"^\d+\th\t", subprocess.run(["pactl", "list", "short", "sinks"], env=env,
                                                          capture_output=True, text=True).stdout, re.M):
            self.assertLess(time.monotonic(), deadline, "the sink h did not come")
            time.sleep(0.05)
        recorder = MonitorRecorder(self, env, self.server, sink="h")
        program = Program(self, env)
        program.type("1")
        lines = driver_menu(program)
        self.assertEqual(len(lines), 2, program.report())
        chosen = [line[0] for line in lines if line[1:] == " - " + HOSTILE_SHOWN]
        self.assertEqual(len(chosen), 1, program.report())
        program.type(chosen[0])
        program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())
        program.type("w")
        program.wait_for(lambda: recorder.first_sound is not None and recorder.frames > recorder.first_sound + RATE)
        self.assertEqual(program.finish(), 0, program.report())
        recorder.stop()
        assert_no_control_reaches_the_terminal(self, program)
        v = recorder.samples()[:, 0].astype(np.int64)
        sounding = np.flatnonzero(v)
        pitch = spectral_pitch(v[sounding[0]:sounding[-1] + 1])
        print("\n%s: the sink described to drive the terminal, key %s, played 'w' at %.3f Hz"
              % (self.server, chosen[0], pitch))
        self.assertLess(abs(pitch / W_PITCH - 1), 0.005, "pitch %.3f Hz" % pitch)


class SoundOnPulseAudio(ServerSound, harness.TempDirTest):
    server = "pulseaudio"
    start_latency_ms = 40


class SoundOnPipeWire(ServerSound, harness.TempDirTest):
    server = "pipewire"
    start_latency_ms = 150

    def test_at_48_khz_the_server_resamples_and_the_note_plays_at_its_pitch_without_a_break(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        server = self.start_server(env, self.server, "--rate", "48000")
        recorder = MonitorRecorder(self, env, self.server)
        program = Program(self, env)
        play_on_server(program)
        program.wait_for(lambda: recorder.frames > 0)
        program.type("w")
        wait_for_note(program, recorder)
        self.assertEqual(program.finish(), 0, program.report())
        recorder.stop()

        v = recorder.samples()[:, 0].astype(np.int64)
        sounding = np.flatnonzero(v)
        note = v[sounding[0]:sounding[-1] + 1]
        pitch = spectral_pitch(note)
        # A break is what the resampled note never has: 5 ms at next to
        # nothing. Each must be one the program reported or a graph cycle
        # the server said it missed, and but for those the note plays on
        # unbroken for 3 s after the last underflow.
        quiet = np.abs(note) <= 2
        edges = np.flatnonzero(np.diff(np.concatenate(([0], quiet.astype(np.int8), [0]))))
        breaks = [(start, end) for start, end in zip(edges[0::2], edges[1::2]) if end - start >= RATE // 200]
        reported = program.underflows()
        underflows = reported[0] if reported else 0
        missed = server.missed_cycles()
        # As in a minute of notes: one whole graph cycle at PipeWire's longest
        # period (2048 frames at 48 kHz) played as silence is the server's
        # thread running late, which its log does not always say.
        cycle = PIPEWIRE_CYCLE * RATE / 48000
        whole = [b for b in breaks if self.server == "pipewire" and abs(b[1] - b[0] - cycle) <= 64]
        breaks = [b for b in breaks if b not in whole]
        late = [b for b in breaks if b[1] > len(note) - 3 * RATE]
        print("\n%s at 48 kHz: %.2f s of note at %.3f Hz, %d breaks (%d in its last 3 s) and %d whole cycles of "
              "silence, %d underflows, %d cycles missed by the server"
              % (self.server, len(note) / RATE, pitch, len(breaks), len(late), len(whole), underflows, missed))
        self.assertLess(abs(pitch / W_PITCH - 1), 0.005, "pitch %.3f Hz" % pitch)
        self.assertLessEqual(len(breaks), underflows + missed, "breaks at %s" % breaks)
        self.assertLessEqual(len(late), missed, "breaks at %s" % breaks)

JACK_DRIVERS = (r"^ASIO Driver list\n-{57}\n1 - system:playback_1 \+ system:playback_2\n(2 - rec:in_1 \+ rec:in_2\n)?"
                r"\d - No connection \(wire keysynth:left and keysynth:right yourself\)\n-{57}\n")
RESAMPLING = ("keysynth: the JACK graph runs at 48000 Hz; resampling from 44100 Hz (the sound is exact at 44100 Hz "
              "only)")


def play_on_jack(program, driver):
    """Chooses output '3' and the driver numbered `driver` in the JACK menu,
    which lists the dummy driver's pair, the recorder's where it runs, and
    no connection, and waits for the key guide."""
    program.type("3")
    program.wait_for(lambda: re.search(JACK_DRIVERS, program.stdout(), re.M))
    program.type(driver)
    program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())


def jack_connections(env):
    """Each port of the graph with the ports it is connected to, as jack_lsp
    tells them."""
    # jack_lsp, a client itself, now and then fails to open while another
    # client comes or goes: it is asked again.
    deadline = time.monotonic() + 10
    while True:
        run = subprocess.run(["jack_lsp", "-c"], env=env, capture_output=True, text=True)
        if run.returncode == 0 or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert run.returncode == 0, "jack_lsp failed: " + run.stderr
    listing = run.stdout
    ports = {}
    for line in listing.splitlines():
        if line.startswith((" ", "\t")):
            ports[port].append(line.strip())
        else:
            port = line
            ports[port] = []
    return ports


class SoundOnJack(harness.TempDirTest):
    """Output '3' on Linux: a JACK graph, here a private jackd on its dummy
    driver, 256-frame periods."""
    server = "jack"

    def test_at_44_1_khz_the_ports_carry_exactly_the_engines_frames_in_real_time(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        server = self.start_jack(env)
        recorder = JackRecorder(self, env)
        program = Program(self, env)
        play_on_jack(program, "2")
        played_at = time.monotonic()
        # The stream starts after the key guide.
        wired = (["rec:in_1"], ["rec:in_2"])
        program.wait_for(lambda: tuple(jack_connections(env).get("keysynth:" + p) for p in ("left", "right")) == wired)
        key_time = time.monotonic()
        program.type("w")
        wait_for_note(program, recorder)
        self.assertEqual(program.finish(), 0, program.report())
        run_blocks = int((time.monotonic() - played_at) * RATE / BLOCK_FRAMES) + 2
        self.assertEqual(recorder.stop(), 0, "the recorder lost frames")
        # JACK's latency is a period or two: 256 frames, 6 ms.
        with open(os.path.join(server.dir, "jackd.log"), errors="replace") as log:
            xruns = log.read().count("JackEngine::XRun")
        assert_engines_frames(self, program, recorder, run_blocks, key_time, "jack", 6, 0.05, jack_xruns=xruns)
        self.assertNotIn("resampling", program.stderr())

    def held_output(self, terminal):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        server = self.start_jack(env)
        recorder = JackRecorder(self, env)
        program = HeldProgram(self, env, terminal)
        play_on_jack(program, "2")
        wired = (["rec:in_1"], ["rec:in_2"])
        program.wait_for(lambda: tuple(jack_connections(env).get("keysynth:" + p) for p in ("left", "right")) == wired)
        assert_held_output_never_stops_the_sound(self, program, recorder, time.monotonic(),
                                                 "jack, %s" % ("Ctrl-S" if terminal else "unread pipe"), 6, 0.05,
                                                 jack_log=os.path.join(server.dir, "jackd.log"))

    def test_a_terminal_held_by_ctrl_s_never_stops_the_sound(self):
        self.held_output(terminal=True)

    def test_a_stdout_pipe_left_unread_never_stops_the_sound(self):
        self.held_output(terminal=False)

    def test_no_connection_leaves_the_ports_for_wiring_by_hand_and_dot_quits_at_once(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_jack(env)
        JackRecorder(self, env)
        program = Program(self, env)
        play_on_jack(program, "3")
        wait_until_rendered(program)
        ports = jack_connections(env)
        self.assertEqual((ports["keysynth:left"], ports["keysynth:right"]), ([], []))
        took = quit_time(self, program)
        print("\njack: '.' quits in %.0f ms" % (1000 * took))
        # The graph's latency is a few milliseconds; the rest is room for a
        # busy machine, as on the other outputs.
        self.assertLess(took, 1.0)

    def test_at_48_khz_the_note_is_resampled_to_its_pitch_without_a_break_and_the_user_told_once(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_jack(env, "--rate", "48000")
        recorder = JackRecorder(self, env, rate=48000)
        program = Program(self, env)
        play_on_jack(program, "2")
        program.wait_for(lambda: RESAMPLING in program.stderr())
        started = time.monotonic(), recorder.frames
        program.type("w")
        wait_for_note(program, recorder)
        self.assertEqual(program.finish(), 0, program.report())
        ended = time.monotonic(), recorder.frames
        self.assertEqual(recorder.stop(), 0, "the recorder lost frames")

        v = recorder.samples()[:, 0].astype(np.int64)
        sounding = np.flatnonzero(v)
        note = v[sounding[0]:sounding[-1] + 1]
        pitch = spectral_pitch(note, 48000)
        quiet = np.abs(note) <= 2
        edges = np.flatnonzero(np.diff(np.concatenate(([0], quiet.astype(np.int8), [0]))))
        breaks = [(start, end) for start, end in zip(edges[0::2], edges[1::2]) if end - start >= 48000 // 200]
        reported = program.underflows()
        underflows = reported[0] if reported else 0
        unbroken = len(note) - (breaks[-1][1] if breaks else 0)
        pace = (ended[1] - started[1]) / 48000 / (ended[0] - started[0])
        print("\njack at 48 kHz: %.2f s of note at %.3f Hz, %d breaks, %d xruns, %.2f s unbroken at its end, "
              "graph pace %.3f" % (len(note) / 48000, pitch, len(breaks), underflows, unbroken / 48000, pace))
        self.assertLess(abs(pitch / W_PITCH - 1), 0.005, "pitch %.3f Hz" % pitch)
        self.assertLessEqual(len(breaks), underflows, "breaks at %s" % breaks)
        self.assertGreater(unbroken, 3 * 48000)
        self.assertEqual(program.stderr().count(RESAMPLING), 1, program.stderr())

    def test_a_stall_is_told_as_the_sound_running_dry_in_one_line_and_the_note_plays_on(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_jack(env)
        recorder = JackRecorder(self, env)
        program = Program(self, env)
        play_on_jack(program, "2")
        wait_until_rendered(program)
        program.wait_for(lambda: recorder.first_sound is not None)
        # The program misses some 50 of the graph's periods.
        pid = program.program_pid()
        os.kill(pid, signal.SIGSTOP)
        time.sleep(0.3)
        os.kill(pid, signal.SIGCONT)
        resumed = recorder.frames
        program.wait_for(lambda: program.underflows() is not None)
        program.wait_for(lambda: np.count_nonzero(recorder.samples()[resumed:, 0]) > RATE // 2)
        self.assertEqual(program.finish(), 0, program.report())
        recorder.stop()
        count, _ = program.underflows()
        lines = [line for _, line in program.errors if UNDERFLOW.match(line)]
        print("\njack: a 0.3 s stall: %d xruns told in %d lines" % (count, len(lines)))
        # Told at once, then at each doubling of the count. The server
        # reports the one stall twice: it is one underflow.
        self.assertRegex(lines[0], r"\(underflow 1\)", program.stderr())
        self.assertLessEqual(len(lines), count.bit_length(), program.stderr())

    def test_a_server_that_goes_away_and_comes_back_is_told_each_way_and_rewired(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        server = self.start_jack(env)
        program = Program(self, env)
        play_on_jack(program, "1")
        wait_until_rendered(program)
        server.kill()
        program.wait_for(lambda: "sound lost" in program.stderr())
        shown = program.stdout().count("Note [")
        program.type("A")  # keys are still handled
        program.wait_for(lambda: program.stdout().count("Note [") > shown)
        server.start()
        answered = time.monotonic()
        program.wait_for(lambda: "sound back" in program.stderr())
        back = [t for t, line in list(program.errors) if "sound back" in line][0] - answered
        ports = jack_connections(env)
        self.assertEqual((ports["keysynth:left"], ports["keysynth:right"]),
                         (["system:playback_1"], ["system:playback_2"]))
        self.assertEqual(program.finish(), 0, program.report())
        print("\njack: sound back %.0f ms after the server answered again" % (1000 * back))
        self.assertLess(back, 2.0)
        assert_told_once_each_way(self, program, "the JACK server")

    def test_a_client_named_to_drive_the_terminal_shows_as_one_harmless_line_plays_and_is_told_harmlessly(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        self.start_jack(env)
        recorder = JackRecorder(self, env, name=HOSTILE_NAME)
        menu = ["1 - system:playback_1 + system:playback_2",
                "2 - %s:in_1 + %s:in_2" % (HOSTILE_SHOWN, HOSTILE_SHOWN),
                "3 - No connection (wire keysynth:left and keysynth:right yourself)"]
        program = Program(self, env)
        program.type("3")
        self.assertEqual(driver_menu(program), menu, program.report())
        program.type("2")
        program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())
        program.type("w")
        program.wait_for(lambda: recorder.first_sound is not None and recorder.frames > recorder.first_sound + RATE)
        self.assertEqual(program.finish(), 0, program.report())
        assert_no_control_reaches_the_terminal(self, program)
        v = recorder.samples()[:, 0].astype(np.int64)
        sounding = np.flatnonzero(v)
        pitch = spectral_pitch(v[sounding[0]:sounding[-1] + 1])
        self.assertLess(abs(pitch / W_PITCH - 1), 0.005, "pitch %.3f Hz" % pitch)

        # Its ports gone between the menu and the choice: the notice names them.
        program = Program(self, env)
        program.type("3")
        self.assertEqual(driver_menu(program), menu, program.report())
        self.assertEqual(recorder.stop(), 0, "the recorder lost frames")
        program.type("2")
        told = ["keysynth: cannot connect keysynth:%s to %s:%s; wire it by hand" % (ours, HOSTILE_SHOWN, theirs)
                for ours, theirs in (("left", "in_1"), ("right", "in_2"))]
        program.wait_for(lambda: program.stderr().count("; wire it by hand") == 2)
        self.assertEqual([line.encode("latin-1").decode() for _, line in program.errors if "wire it by hand" in line],
                         told)
        self.assertEqual(program.finish(), 0, program.report())
        assert_no_control_reaches_the_terminal(self, program)
        print("\njack: the client named to drive the terminal played 'w' at %.3f Hz; its ports' loss told harmlessly"
              % pitch)

    def test_a_server_that_never_answers_holds_up_no_menu(self):
        # Where libjack looks for the server this test's environment names:
        # something takes connections there and never says a word.
        path = "/dev/shm/jack_%s_%d_0" % (harness.program_env(self)["JACK_DEFAULT_SERVER"], os.getuid())
        listen_in_silence(self, path)
        self.addCleanup(os.unlink, path)
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy", PULSE_SERVER="unix:" + self.tmp + "/none")
        # The machine's own ALSA configuration: its jack device would wait on
        # the server for ever.
        assert_menus_come(self, env, ("3", "2"), "silent JACK server")


class Outputs(harness.TempDirTest):
    """The menu's '1' without a sound server, or with one that never answers,
    and the other outputs."""

    def test_an_alsa_configuration_without_a_default_device_gives_an_empty_driver_list(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy", PULSE_SERVER="unix:" + self.tmp + "/none")
        env["ALSA_CONFIG_PATH"] = os.path.join(self.tmp, "null.conf")
        with open(env["ALSA_CONFIG_PATH"], "w") as f:
            f.write("pcm.null { type null }\n")
        program = Program(self, env)
        program.type("1")
        program.wait_for(lambda: re.search(r"^Alsa Driver list\n(-{57}\n){2}Press", program.stdout(), re.M))
        program.type("\x1b")
        self.assertEqual(program.proc.wait(timeout=30), 0, program.report())

    def test_without_a_server_output_1_plays_through_alsa_and_says_so(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy", PULSE_SERVER="unix:" + self.tmp + "/none")
        env["ALSA_CONFIG_PATH"] = self.alsa_capture_config("null", "/dev/null")
        program = Program(self, env)
        program.type("1")
        program.wait_for(lambda: re.search(r"^Alsa Driver list\n-{57}\n1 - capture\n", program.stdout(), re.M))
        program.type("\x1b")
        self.assertEqual(program.proc.wait(timeout=30), 0)


    def test_a_server_that_never_answers_holds_up_neither_menu(self):
        listen_in_silence(self, os.path.join(self.tmp, "silent"))
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy", PULSE_SERVER="unix:" + self.tmp + "/silent")
        # The machine's own ALSA configuration: its pulse devices would wait
        # on the server for ever.
        assert_menus_come(self, env, ("1", "2"), "silent server")

    def test_dot_quits_at_once_without_sound(self):
        program = Program(self, harness.program_env(self, SDL_VIDEODRIVER="dummy"))
        program.type("4")
        program.wait_for(lambda: "NoSound Driver list\n" in program.stdout())
        program.type("1")
        program.wait_for(lambda: harness.KEY_GUIDE in program.stdout())
        wait_until_rendered(program)
        took = quit_time(self, program)
        print("\nno sound: '.' quits in %.0f ms" % (1000 * took))
        self.assertLess(took, 1.0)


if __name__ == "__main__":
    unittest.main()
