# Drives the real keysynth binary: under a pseudo-terminal, with a private
# X display (Xvfb), a private sound server (PulseAudio or PipeWire) and a
# private JACK server, each started per test and stopped at its end.
import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

KEYSYNTH = os.environ.get("KEYSYNTH", "keysynth")
HERE = os.path.dirname(os.path.abspath(__file__))
SOUND_SERVER = os.environ.get("SOUND_SERVER", os.path.join(HERE, "..", "sound_server.sh"))
JACK_SERVER = os.environ.get("JACK_SERVER", os.path.join(HERE, "..", "jack_server.sh"))
LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1

SEPARATOR = "-" * 57 + "\n"
PROMPT = "Press a corresponding number or ESC to quit\n"
OUTPUT_MENU = (SEPARATOR + "Output Type\n" + SEPARATOR + "1 - Direct Sound\n2 - Windows Multimedia Waveout\n"
               "3 - ASIO\n4 - NoSound\n" + SEPARATOR + PROMPT)
KEY_GUIDE = ("[aqzs edrftg yhujik olpm our] modifier les trucs \n"
             "[+-] change type OSC1 [7894] le type des LFO1234\n"
             "[wxcvbn,;] pour les notes (foireuxmaismarche)\n")


def status_line(freq, ampl, phase, afreq, aampl, aphase):
    return ("Freq [%3.3f] Ampl [%3.3f] Phase [%3.3f] - AFreq [%3.3f] AAmpl [%3.3f] APhase [%3.3f]  \n"
            % (freq, ampl, phase, afreq, aampl, aphase))


def base_env(tmp):
    """A clean environment: no terminal type (so "clear" prints only a
    complaint on stderr), no display, no user sound configuration, and a JACK
    server name that none of the user's has."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("TERM", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "PULSE_SERVER", "ALSA_CONFIG_PATH")}
    env["HOME"] = tmp
    env["XDG_RUNTIME_DIR"] = tmp
    env["JACK_DEFAULT_SERVER"] = "keysynth-test-%s" % os.path.basename(tmp)
    env["JACK_NO_START_SERVER"] = "1"
    return env


class TempDirTest(unittest.TestCase):
    """Gives each test a private temporary directory and a list of processes
    to stop when it ends."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="keysynth-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.procs = []
        self.addCleanup(self._stop_all)

    def _stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=10)

    def spawn(self, argv, **kw):
        """Starts a process in a session of its own, stopped with its
        children at the end of the test, and sent SIGTERM should the test's
        own process die first (a private server must not outlive it)."""
        kw.setdefault("start_new_session", True)
        then = kw.pop("preexec_fn", None)

        def prepare():
            LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
            if then:
                then()

        p = subprocess.Popen(argv, preexec_fn=prepare, **kw)
        self.procs.append(p)
        return p

    # -- a private X display --------------------------------------------
    def start_xvfb(self):
        r, w = os.pipe()
        xvfb = self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x1024x24", "-nolisten", "tcp"],
                          pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], 1)
            if ready:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                number += chunk
        os.close(r)
        self.assertTrue(number.strip(), "Xvfb did not start")
        self.xvfb = xvfb
        return ":" + number.decode().strip()

    # -- a private sound server with a null sink ---------------------------
    def start_server(self, env, kind, *options):
        """Starts a private sound server of that kind ("pulseaudio",
        "pipewire") with a null sink `s` in this test's directory, and points
        env at it."""
        server = SoundServer(self, kind, *options)
        env["PULSE_SERVER"] = "unix:" + os.path.join(server.dir, "pulse", "native")
        env["PULSE_CLIENTCONFIG"] = os.path.join(server.dir, "client.conf")
        return server

    def start_jack(self, env, *options):
        """Starts a private JACK server on its dummy driver (44.1 kHz,
        256-frame periods unless options say otherwise), named after this
        test's directory as env already names it."""
        return JackServer(self, env["JACK_DEFAULT_SERVER"], *options)

    def alsa_capture_config(self, slave, capture_file):
        """An ALSA configuration whose `capture` device writes every frame
        played into capture_file, then passes it on to the slave PCM."""
        with open(os.path.join(HERE, "capture.conf.in")) as f:
            text = f.read().replace("@SLAVE@", slave).replace("@FILE@", capture_file)
        path = os.path.join(self.tmp, "capture.conf")
        with open(path, "w") as f:
            f.write(text)
        return path


class SoundServer:
    """tests/sound_server.sh in a test's directory: kill() ends the server at
    once, as a crash would, and start() brings up a new one at the same
    address."""

    def __init__(self, test, kind, *options):
        self.test = test
        self.dir = os.path.join(test.tmp, "server")
        self.argv = [SOUND_SERVER, kind, self.dir, *options]
        self.start()

    def start(self):
        self.proc = self.test.spawn(self.argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.test.addCleanup(self.proc.stdout.close)
        out = b""
        deadline = time.monotonic() + 20
        while not out.endswith(b"ready\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 1)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 64)
                if not chunk:
                    break
                out += chunk
        self.test.assertTrue(out.endswith(b"ready\n"), "the sound server did not start; see " + self.dir)

    def kill(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)

    def missed_cycles(self, client="keysynth"):
        """Graph cycles that PipeWire's PulseAudio server missed for the
        streams of that client, as its log tells them; none on PulseAudio.
        A missed cycle is heard as silence in place of its frames."""
        try:
            with open(os.path.join(self.dir, "pipewire-pulse.log"), errors="replace") as log:
                return sum(int(n) for n in re.findall(r"\(%s-\d+\) client missed (\d+) wakeups" % re.escape(client),
                                                      log.read()))
        except FileNotFoundError:
            return 0


class JackServer(SoundServer):
    """tests/jack_server.sh: the same, for a JACK server, which the test's
    end stops in order (a killed one would leave its files in /dev/shm and
    be counted as running)."""

    def __init__(self, test, name, *options):
        self.test = test
        self.dir = os.path.join(test.tmp, "jack")
        self.argv = [JACK_SERVER, name, self.dir, *options]
        self.start()

    def start(self):
        super().start()
        self.test.addCleanup(self.stop, self.proc)

    def stop(self, proc):
        """Ends the test's other processes, its clients among them, then the
        server: a server that stops while clients hold on to it may leave
        its shared memory behind."""
        if proc.poll() is not None:
            return
        for p in self.test.procs:
            if p is not proc and p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=10)
        proc.send_signal(signal.SIGUSR1)
        proc.wait(timeout=20)


class Terminal:
    """keysynth on a pseudo-terminal that is its controlling terminal, so
    Ctrl-C typed into it is a real SIGINT. Standard error goes to a file."""

    def __init__(self, test, env, argv=None):
        self.test = test
        self.master, self.slave = os.openpty()
        self.saved = termios.tcgetattr(self.slave)
        self.stderr_path = os.path.join(test.tmp, "stderr.txt")
        self.stderr_file = open(self.stderr_path, "wb")
        slave = self.slave

        def become_terminal_owner():
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.proc = test.spawn(argv or ["timeout", "-k", "5", "60", KEYSYNTH], env=env, stdin=slave, stdout=slave,
                               stderr=self.stderr_file, preexec_fn=become_terminal_owner)
        # timeout puts itself in the background process group of the
        # terminal unless told otherwise; the program is then its child.
        self.out = b""
        test.addCleanup(self.close)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.stderr_file.close()

    def send(self, data):
        # Read what is waiting first, as a terminal would: a full output
        # buffer would stall the program and merge keys typed apart.
        while self._read(0):
            pass
        os.write(self.master, data.encode("latin-1") if isinstance(data, str) else data)

    def pause(self, seconds):
        """Lets time pass while reading the output."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self._read(left)

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return False
            self.out += chunk
            return bool(chunk)
        return False

    def text(self):
        return self.out.decode("latin-1").replace("\r\n", "\n")

    def expect(self, pattern, timeout=10):
        """Reads until the text matches pattern (a regex); returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.text(), re.S)
            if m:
                return m
            left = deadline - time.monotonic()
            if left <= 0:
                self.test.fail("no %r in output:\n%s\nstderr:\n%s" % (pattern, self.text()[-3000:], self.stderr()))
            self._read(min(left, 0.2))

    def expect_count(self, pattern, count, timeout=10):
        """Reads until pattern (a regex) occurs count times in the text."""
        deadline = time.monotonic() + timeout
        while len(re.findall(pattern, self.text())) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                self.test.fail("fewer than %d %r in output:\n%s" % (count, pattern, self.text()[-3000:]))
            self._read(min(left, 0.2))

    def wait(self, timeout=20):
        """Waits for the exit, collecting output; returns the exit status."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read(0.05)
        while self._read(0.05):
            pass
        if self.proc.poll() is None:
            self.test.fail("keysynth did not end; output:\n" + self.text()[-3000:])
        return self.proc.returncode

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def restored(self):
        return termios.tcgetattr(self.slave) == self.saved


def program_env(test, **extra):
    env = base_env(test.tmp)
    env.update(extra)
    return env


def request_close(display, window):
    """Sends the window the WM_DELETE_WINDOW message that a window manager
    sends when its close button is clicked (there is no window manager)."""

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = int(window)
        ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)
