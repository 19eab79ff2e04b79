# keysynth.exe under Wine, unpacked from the zip into a folder of its own:
# the exact console text over pipes, DirectSound and MME playing 'w' into a
# private sound server's null sink (which Wine's PulseAudio driver plays
# into), the no-sound output's pace, the window's z and Escape (while
# DirectSound plays) on the run's private X display, and Ctrl-C and a
# function key through Wine's console on a pseudo-terminal.
# windows/run_tests.sh prepares the Wine prefix, starts its server and the
# display; KEYSYNTH names tests/windows/wine_keysynth.sh.
import os
import re
import sys
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

import harness  # noqa: E402
import sound_test  # noqa: E402
from console_test import NOSOUND_MENU, fresh_status  # noqa: E402
from harness import KEY_GUIDE, OUTPUT_MENU  # noqa: E402

# The envelope's attack: 100 thousand frames, then "Segment [0]".
ATTACK_SECONDS = 100000 / 44100
BLOCK_SECONDS = 8192 / 44100
# The run's private X display (windows/run_tests.sh starts it): every program
# of the run uses it, so that Wine's desktop process always has one.
DISPLAY = os.environ["WINE_DISPLAY"]
# The private sound server Wine's audio driver plays into: the one the
# machine's own tests use (tests/sound_server.sh starts either).
SERVER = os.environ.get("WINE_SOUND_SERVER", "pulseaudio")
# What Wine's console writes to a terminal besides the text: cursor and
# erase sequences, and cursor moves for blanks.
TERMINAL_CODES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\s")


def windows_text(test, raw):
    """Standard output as the program wrote it: every line ends CR LF."""
    test.assertNotRegex(raw, r"(?<!\r)\n", "a line without its CR")
    return raw.replace("\r\n", "\n")


class Wine(harness.TempDirTest):

    def env(self, **extra):
        return harness.program_env(self, DISPLAY=DISPLAY, **extra)

    def program(self, **extra):
        return sound_test.Program(self, self.env(SDL_VIDEODRIVER="dummy", **extra))

    def test_whole_console_text_is_exact_and_dot_ends_with_status_zero(self):
        program = self.program()
        program.type("4")
        program.wait_for(lambda: "NoSound Driver list" in program.stdout())
        program.type("1")
        program.wait_for(lambda: "foireuxmaismarche" in program.stdout())
        # Keys without a command until a display shows a rendered block.
        while "AAmpl [0.000]" not in program.stdout():
            shown = program.stdout().count("Note [")
            program.type("A")
            program.wait_for(lambda: program.stdout().count("Note [") > shown)
        self.assertEqual(program.finish(), 0, program.report())
        text = windows_text(self, program.stdout())
        # cls clears a console; into a pipe it writes nothing, or a form feed.
        head = re.match(re.escape(OUTPUT_MENU + NOSOUND_MENU) + "\f?" + re.escape(KEY_GUIDE), text)
        self.assertIsNotNone(head, text[:2000])
        self.assertRegex(text[head.end():], r"\A(?:%s)*(?:%s)+\Z" % (re.escape(fresh_status(False)),
                                                                     re.escape(fresh_status(True))))
        self.assertEqual(program.stderr(), "")

    def test_escape_at_either_menu_ends_with_status_zero(self):
        for keys, menus in (("\x1b", OUTPUT_MENU), ("4\x1b", OUTPUT_MENU + NOSOUND_MENU)):
            program = self.program()
            program.type(keys)
            self.assertEqual(program.proc.wait(timeout=30), 0, program.report())
            self.assertEqual(windows_text(self, program.stdout()), menus)

    def test_without_sound_the_blocks_come_at_the_streams_pace(self):
        program = self.program()
        program.type("41")
        program.wait_for(lambda: "foireuxmaismarche" in program.stdout())
        typed = time.monotonic()
        program.type("w")
        program.wait_for(lambda: "Segment [0]" in program.stdout(), timeout=60)
        took = time.monotonic() - typed
        print("\nno sound: the attack's end told %.2f s after 'w' (%.2f s of frames)" % (took, ATTACK_SECONDS))
        # Rendered ahead of time, it would come at once; the key lands up to
        # a block before the block that starts the attack.
        self.assertGreater(took, ATTACK_SECONDS - 2 * BLOCK_SECONDS)
        self.assertEqual(program.finish(), 0, program.report())

    def test_direct_sound_and_mme_play_the_engines_frames(self):
        # Wine's mixer passes 16-bit stereo at 44100 frames/s on to the sink
        # unchanged: every frame recorded must be the engine's, in order.
        # Wine's own stream into the server may still fall behind on a busy
        # machine, unseen by the program: the server then plays silence in
        # between, or in place of a graph cycle's frames, which is counted
        # here and held to a twentieth of the note.
        for key, name, default in (("1", "Direct Sound", "Primary Sound Driver"),
                                   ("2", "Windows Multimedia Waveout", "Wine Sound Mapper - Output")):
            with self.subTest(output=name):
                env = self.env(SDL_VIDEODRIVER="dummy")
                self.start_server(env, SERVER, "--sink-args", "norewinds=1")
                recorder = sound_test.MonitorRecorder(self, env, SERVER)
                program = sound_test.Program(self, env)
                program.type(key)
                program.wait_for(lambda: re.search(r"^%s Driver list\n-{57}\n1 - %s\n" % (name, re.escape(default)),
                                                   windows_text(self, program.stdout()), re.M))
                program.type("1")  # the default device, which plays on the default sink
                program.wait_for(lambda: "foireuxmaismarche" in program.stdout())
                played_at = time.monotonic()
                program.wait_for(lambda: recorder.frames > 0)
                program.type("w")
                sound_test.wait_for_note(program, recorder)
                self.assertEqual(program.finish(), 0, program.report())
                run_blocks = int((time.monotonic() - played_at) / BLOCK_SECONDS) + 2
                recorder.stop()
                self.assert_engines_frames(program, recorder.samples(), run_blocks, name)

    def test_asio_falls_back_to_windows_multimedia_and_says_so(self):
        # PortAudio has no ASIO here: its default host API, MME, stands in.
        env = self.env(SDL_VIDEODRIVER="dummy")
        self.start_server(env, SERVER)
        program = sound_test.Program(self, env)
        program.type("3")
        program.wait_for(lambda: re.search(r"^-{57}\nWindows Multimedia Waveout Driver list\n-{57}\n1 - ",
                                           windows_text(self, program.stdout()), re.M))
        program.type("\x1b")
        self.assertEqual(program.proc.wait(timeout=30), 0, program.report())

    def assert_engines_frames(self, program, frames, run_blocks, label):
        self.assertTrue((frames[:, 0] == frames[:, 1]).all(), "channels differ")
        recorded = frames[:, 0].astype(np.int64)
        sounding = np.flatnonzero(recorded)
        note = recorded[sounding[0]:sounding[-1] + 1]
        blocks = run_blocks + len(note) // 8192 + 2
        matched = []
        for k in range(run_blocks):  # the block the key landed before
            rendered = sound_test.render(self.tmp, blocks, "w@%d" % k)
            gaps, replaced, n = sound_test.align(note, rendered[np.flatnonzero(rendered)[0]:])
            matched.append(n)
            if n == len(note):
                break
        self.assertEqual(matched[-1], len(note), "frames matched for each key block: %s" % matched)
        # Silence in between frames or in place of them: the pitch of the
        # longest stretch played without either.
        silences = sorted(gaps + replaced)
        edges = [0] + [x for i, n in silences for x in (i, i + n)] + [len(note)]
        start, end = max(zip(edges[0::2], edges[1::2]), key=lambda run: run[1] - run[0])
        pitch = sound_test.pulse_pitch(self, note[start:end])
        silence = sum(n for _, n in silences)
        print("\n%s: %.2f s of 'w' at %.3f Hz, the engine's frames to the bit; %d gaps of silence, %d of them in "
              "place of frames (%d frames); underflows reported: %s"
              % (label, len(note) / 44100, pitch, len(silences), len(replaced), silence, program.underflows()))
        self.assertAlmostEqual(pitch, sound_test.W_PITCH, delta=0.5)
        self.assertLess(silence, 0.05 * len(note), "gaps of silence %s" % silences)

    def test_window_z_gates_the_envelope_and_escape_ends_with_status_zero(self):
        # Through DirectSound: Escape ends the process while the stream plays.
        env = self.env()
        self.start_server(env, SERVER)
        program = sound_test.Program(self, env)
        program.type("11")
        program.wait_for(lambda: "foireuxmaismarche" in program.stdout())

        def xdotool(*args):
            r = self.spawn(["timeout", "-k", "5", "20", "xdotool", *args], env=env, stdout=-1)
            out = r.communicate()[0].decode()
            self.assertEqual(r.returncode, 0, "%s\n%s" % (args, program.report()))
            return out

        window = xdotool("search", "--sync", "--onlyvisible", "--class", "keysynth.exe").split()[0]
        xdotool("windowfocus", "--sync", window)
        xdotool("keydown", "z")
        program.wait_for(lambda: "\r\nTRIG\r\n" in program.stdout())
        xdotool("keyup", "z")
        program.wait_for(lambda: "UNTRIG\r\n" in program.stdout())
        xdotool("keydown", "Escape")
        self.assertEqual(program.proc.wait(timeout=30), 0, program.report())

    def terminal(self):
        """keysynth under Wine's console on a pseudo-terminal, and a wait for
        text on it. Wine's console draws the text with cursor codes: only
        its letters are compared."""
        t = harness.Terminal(self, self.env(SDL_VIDEODRIVER="dummy"),
                             ["timeout", "--foreground", "-k", "5", "60", harness.KEYSYNTH])

        def expect(text, count=1):
            want = TERMINAL_CODES.sub("", text)
            deadline = time.monotonic() + 30
            while TERMINAL_CODES.sub("", t.text()).count(want) < count:
                self.assertLess(time.monotonic(), deadline, "no %r in:\n%s" % (text, t.text()[-3000:]))
                t._read(0.2)

        return t, expect

    def test_console_keys_and_ctrl_c_through_wines_console(self):
        t, expect = self.terminal()
        expect("Press a corresponding number or ESC to quit")
        t.send("4")
        expect("1 - No sound")
        t.send("1")
        expect("(foireuxmaismarche)")
        t.send("w")
        expect("Note [61]")
        # F1 is two keys, prefix 0 and the code of ';': a display, then note 72.
        t.send("\x1bOP")
        expect("Note [72]")
        expect("Note [", 3)
        t.send("\x03")
        self.assertEqual(t.wait(), 130)

    def test_ctrl_c_at_a_menu_ends_with_status_130(self):
        t, expect = self.terminal()
        expect("Press a corresponding number or ESC to quit")
        t.send("\x03")
        self.assertEqual(t.wait(), 130)
        self.assertNotIn("Driver list", TERMINAL_CODES.sub("", t.text()))


if __name__ == "__main__":
    unittest.main()
