#!/usr/bin/python3
# A note played right after the menus, on a fresh private sound server that
# nothing else drives, again and again: how often the sound dropped out in
# the stream's first 10 s, how long from the key to the first sound on the
# sink, and how long '.' then takes to quit. Through the tests' own harness.
# The key comes as soon as the sink plays (a fresh null sink may idle for two
# seconds first, which a real one does not), at a random point of a block.
# A dropout is an underflow the program told, or a break in the note on the
# sink that it did not tell (a graph cycle the server missed), each counted.
# With --beside-build, a build of keysynth runs beside it the whole time at
# nice 19 (2 jobs, started again as soon as it ends), as on a developer's
# machine.
# Usage: bench/first_note.py [pulseaudio|pipewire] [runs, default 20] [--beside-build]
#        (KEYSYNTH names the program, build/app/keysynth by default)
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
os.environ.setdefault("KEYSYNTH", os.path.join(HERE, "..", "build", "app", "keysynth"))

import harness  # noqa: E402
from sound_test import RATE, UNDERFLOW, MonitorRecorder, Program, play_on_server, quit_time  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
BESIDE = "--beside-build" in sys.argv[1:]
SERVER = args[0] if args else "pulseaudio"
RUNS = int(args[1]) if len(args) > 1 else 20
BREAK = 32  # frames of silence inside the note: longer than any of the pulse wave's own
results = []  # (told underflows, untold breaks, key to sound, quit)


def breaks(note):
    """Stretches of at least BREAK frames of silence inside the note, each
    (first frame, frames)."""
    quiet = np.concatenate(([0], (note == 0).astype(np.int8), [0]))
    edges = np.flatnonzero(np.diff(quiet))
    return [(start, end - start) for start, end in zip(edges[0::2], edges[1::2]) if end - start >= BREAK]


class FirstNote(harness.TempDirTest):
    def test_first_note(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        # A sink that renders no further ahead than its latency: its monitor
        # then tells when each frame was played. PipeWire's graph at its own
        # shortest period, as on a desktop.
        server = self.start_server(env, SERVER, "--sink-args", "norewinds=1", "--period", "32")
        recorder = MonitorRecorder(self, env, SERVER)
        program = Program(self, env)
        play_on_server(program)
        started = time.monotonic()
        program.wait_for(lambda: recorder.frames > 0)
        time.sleep(random.uniform(0, 8192 / RATE))
        typed = time.monotonic()
        program.type("w")
        program.wait_for(lambda: recorder.first_sound is not None
                         and recorder.frames >= recorder.frame_at(started + 10) + RATE)
        told = sum(1 for t, line in list(program.errors) if UNDERFLOW.match(line) and t - started < 10)
        quit = quit_time(self, program)
        recorder.stop()
        v = recorder.samples()[:, 0]
        note = v[recorder.first_sound:int(recorder.frame_at(started + 10))]
        found = breaks(note)
        untold = max(0, len(found) - told)
        results.append((told, untold, recorder.time_of_frame(recorder.first_sound) - typed, quit))
        print("run %2d: %d underflows told, %d breaks untold (%d graph cycles the server says it missed), "
              "key to sound %.0f ms, quit %.0f ms%s"
              % (len(results), told, untold, server.missed_cycles(), 1000 * results[-1][2], 1000 * quit,
                 "".join("; %d frames of silence %.2f s into the note" % (n, at / RATE) for at, n in found)),
              file=sys.stderr)


def spread(values, unit=1000):
    values = sorted(values)
    return "min %.0f, median %.0f, max %.0f" % (unit * values[0], unit * values[len(values) // 2], unit * values[-1])


def start_build():
    """keysynth built again and again at nice 19, 2 jobs, in a folder of its own."""
    folder = tempfile.mkdtemp(prefix="keysynth-beside-")
    source = os.path.join(HERE, "..")
    loop = ("cmake -S '%s' -B '%s' >/dev/null && while :; do cmake --build '%s' -j2 --clean-first "
            "--target keysynth >/dev/null 2>&1; done" % (source, folder, folder))
    build = subprocess.Popen(["nice", "-n", "19", "sh", "-c", loop], start_new_session=True)
    return build, folder


if __name__ == "__main__":
    build = None
    if BESIDE:
        build, folder = start_build()
        time.sleep(10)  # past the configuration, into the compiling
    try:
        suite = unittest.TestSuite(FirstNote("test_first_note") for _ in range(RUNS))
        unittest.TextTestRunner(verbosity=0).run(suite)
    finally:
        if build:
            os.killpg(build.pid, signal.SIGKILL)
            build.wait()
            shutil.rmtree(folder, ignore_errors=True)
    if results:
        told = [t for t, _, _, _ in results]
        untold = [u for _, u, _, _ in results]
        print("%s%s, %d runs: runs with a dropout in the first 10 s: %d (%d underflows told, %d breaks untold)"
              % (SERVER, ", a build beside at nice 19" if BESIDE else "", len(results),
                 sum(1 for t, u in zip(told, untold) if t or u), sum(told), sum(untold)))
        print("  key to sound, ms: %s (one block is %.0f ms)" % (spread([k for _, _, k, _ in results]),
                                                                 8192 * 1000 / RATE))
        print("  '.' to exit, ms: %s" % spread([q for _, _, _, q in results]))
