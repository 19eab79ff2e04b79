# The arm64 keysynth under qemu-user, beside this machine's own build: the
# whole console text of a piped no-sound session, the same to the byte as
# the build machine's program prints for the same keys, and a note played
# into a private sound server's null sink, frame for frame the engine's.
# arm64/run_tests.sh starts it; KEYSYNTH names tests/arm64/qemu_keysynth.sh,
# HOST_KEYSYNTH this machine's program, RENDER_KEYS its render_keys.
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

import harness  # noqa: E402
import sound_test  # noqa: E402
from console_test import NOSOUND_MENU, fresh_status  # noqa: E402
from harness import KEY_GUIDE, OUTPUT_MENU  # noqa: E402

HOST_KEYSYNTH = os.environ["HOST_KEYSYNTH"]
# The private sound servers the note plays into, each in turn.
SERVERS = os.environ.get("ARM64_SOUND_SERVERS", "pulseaudio").split()

# Keys whose status displays cannot depend on when the audio thread renders
# (none changes a value the engine plays back into the status): the voice's
# waveforms round, keys without a command, bytes above 127, and function and
# cursor keys, each of which arrives as a prefix (0 or 224) and a code, F11's
# and F12's above 127. F1 is left out: its code is ';', a note.
SESSION = ("++++++" + "AZ -05\r\n\xe9\xff" + "\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"
           "\x1b[23~\x1b[24~" + "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~" + ".")
SESSION_KEYS = 6 + 10 + 9 * 2 + 2 * 2 + 10 * 2 + 1


class Arm64(harness.TempDirTest):

    def piped_session(self, program, name):
        """The session on `program`, its keys on a pipe and stdout in a file:
        the no-sound output, keys without a command until a status display
        shows a rendered block, then SESSION in one write. Returns the exit
        status, stdout and stderr."""
        env = harness.program_env(self, SDL_VIDEODRIVER="dummy")
        session = sound_test.Program(self, env, program, name)
        session.type("4")
        session.wait_for(lambda: "NoSound Driver list" in session.stdout())
        session.type("1")
        session.wait_for(lambda: KEY_GUIDE in session.stdout())
        while "AAmpl [0.000]" not in session.stdout():
            shown = session.stdout().count("Note [")
            session.type("A")
            session.wait_for(lambda: session.stdout().count("Note [") > shown)
        session.proc.stdin.write(SESSION.encode("latin-1"))
        session.proc.stdin.close()
        status = session.proc.wait(timeout=60)
        session.reader.join(timeout=10)
        return status, session.stdout(), session.stderr()

    def test_whole_console_text_over_pipes_is_the_build_machines(self):
        texts = {}
        for label, program in (("arm64", harness.KEYSYNTH), ("host", HOST_KEYSYNTH)):
            status, out, err = self.piped_session(program, label + ".txt")
            self.assertEqual(status, 0, "%s:\n%s\n%s" % (label, out[-2000:], err))
            head = OUTPUT_MENU + NOSOUND_MENU + KEY_GUIDE
            self.assertTrue(out.startswith(head), "%s:\n%s" % (label, out[:2000]))
            # The keys typed until a block was rendered: as many as it took,
            # the last one showing it.
            waited = re.match(r"(?:%s)*%s" % (re.escape(fresh_status(False)), re.escape(fresh_status(True))),
                              out[len(head):])
            self.assertIsNotNone(waited, "%s:\n%s" % (label, out[:3000]))
            texts[label] = (head + out[len(head) + waited.end():], err)
        self.assertEqual(texts["arm64"], texts["host"])
        self.assertEqual(texts["arm64"][0], OUTPUT_MENU + NOSOUND_MENU + KEY_GUIDE + fresh_status(True) * SESSION_KEYS)



class Arm64Sound:
    """A note played into a private server's null sink: the arm64 program
    through the server's socket, as any client of it."""
    server = None

    def test_a_note_into_the_sound_server_is_the_engines_frames(self):
        if self.server not in SERVERS:
            self.skipTest("%s is not among the servers asked for (ARM64_SOUND_SERVERS)" % self.server)
        sound_test.ServerSound.test_the_sound_server_plays_the_engines_frames_in_real_time(self)


class Arm64OnPulseAudio(Arm64Sound, harness.TempDirTest):
    server = "pulseaudio"
    start_latency_ms = sound_test.SoundOnPulseAudio.start_latency_ms


class Arm64OnPipeWire(Arm64Sound, harness.TempDirTest):
    server = "pipewire"
    start_latency_ms = sound_test.SoundOnPipeWire.start_latency_ms


if __name__ == "__main__":
    unittest.main()
