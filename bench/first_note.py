#!/usr/bin/python3
# A note played right after the menus, on a fresh private sound server that
# nothing else drives, again and again: how often the sound ran dry in the
# stream's first 10 s, how long from the key to the first sound on the sink,
# and how long '.' then takes to quit. Through the tests' own harness. The
# key comes as soon as the sink plays (a fresh null sink may idle for two
# seconds first, which a real one does not), at a random point of a block.
# Usage: bench/first_note.py [pulseaudio|pipewire] [runs, default 20]
#        (KEYSYNTH names the program, build/app/keysynth by default)
import os
import random
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
os.environ.setdefault("KEYSYNTH", os.path.join(HERE, "..", "build", "app", "keysynth"))

import harness  # noqa: E402
from sound_test import RATE, UNDERFLOW, MonitorRecorder, Program, play_on_server, quit_time  # noqa: E402

SERVER = sys.argv[1] if len(sys.argv) > 1 else "pulseaudio"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
results = []  # (underflows, key to sound, quit)


class FirstNote(harness.TempDirTest):
    def test_first_note(self):
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        # A sink that renders no further ahead than its latency: its monitor
        # then tells when each frame was played. PipeWire's graph at its own
        # shortest period, as on a desktop.
        self.start_server(env, SERVER, "--sink-args", "norewinds=1", "--period", "32")
        recorder = MonitorRecorder(self, env, SERVER)
        program = Program(self, env)
        play_on_server(program)
        started = time.monotonic()
        program.wait_for(lambda: recorder.frames > 0)
        time.sleep(random.uniform(0, 8192 / RATE))
        typed = time.monotonic()
        program.type("w")
        program.wait_for(lambda: time.monotonic() - started >= 10 and recorder.first_sound is not None)
        underflows = sum(1 for t, line in list(program.errors) if UNDERFLOW.match(line) and t - started < 10)
        quit = quit_time(self, program)
        recorder.stop()
        results.append((underflows, recorder.time_of_frame(recorder.first_sound) - typed, quit))
        print("run %2d: %d underflows, key to sound %.0f ms, quit %.0f ms"
              % (len(results), underflows, 1000 * results[-1][1], 1000 * quit), file=sys.stderr)


def spread(values, unit=1000):
    values = sorted(values)
    return "min %.0f, median %.0f, max %.0f" % (unit * values[0], unit * values[len(values) // 2], unit * values[-1])


if __name__ == "__main__":
    suite = unittest.TestSuite(FirstNote("test_first_note") for _ in range(RUNS))
    unittest.TextTestRunner(verbosity=0).run(suite)
    if results:
        dry = [u for u, _, _ in results]
        print("%s, %d runs: runs with an underflow in the first 10 s: %d (%d underflows in all)"
              % (SERVER, len(results), sum(1 for u in dry if u), sum(dry)))
        print("  key to sound, ms: %s (one block is %.0f ms)" % (spread([k for _, k, _ in results]), 8192 * 1000 / RATE))
        print("  '.' to exit, ms: %s" % spread([q for _, _, q in results]))
