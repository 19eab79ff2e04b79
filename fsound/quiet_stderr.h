// Keeps what the libraries print while PortAudio probes and opens devices
// off the console; the user gets one message from us instead. ALSA's and
// JACK's complaints go to their own hooks, which drop them for good
// (silenceLibraries). PortAudio's own lines ("Expression ... failed") have
// no hook in the distribution's library: while it runs, stderr points at
// /dev/null, and the program's own lines (tellOnStderr, from any thread)
// wait for the end of that rather than being lost.
#pragma once

#include "console_lines.h"

// ALSA's and JACK's messages dropped from now on. Before PortAudio starts.
void silenceLibraries() noexcept;

// Not on the audio thread, nor around a wait for a thread that tells
// something.
class QuietStderr {
public:
    QuietStderr() noexcept;
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    StderrElsewhere turn_;
    int saved_;
};
