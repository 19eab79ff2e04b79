// Keeps what libraries print while probing devices off the console: ALSA's
// probing of every configured PCM, JACK's attempt to reach a server and
// PortAudio's own failed-check lines; the user gets one message from us.
#pragma once

// ALSA's complaints go to a handler that drops them; the rest is sent to
// /dev/null for the life of this object. Control calls on the main thread
// only, never a callback: stderr is the whole process's.
class QuietStderr {
public:
    QuietStderr() noexcept;
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};
