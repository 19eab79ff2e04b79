// Ctrl-C, SIGTERM and hang-up while playing: the handlers only note the
// signal; the main loop shuts down in order when it sees it.
#pragma once

#include <csignal>

// Replaces the handlers of SIGINT, SIGTERM and SIGHUP with ones that note
// the signal and wake the main loop's wait.
void catchStopSignals();

// The same for SIGPIPE, from the start: output that can no longer be
// written (a closed pipe) must not kill the program with the terminal left
// in key-at-a-time mode.
void catchBrokenPipe();

// The last signal noted, or 0.
int stopSignal();

// Readable from the moment a signal has been noted, so that a poll() that
// starts just after the signal still returns at once; -1 if it could not be
// made (the signal then only cuts a poll short that has already begun).
int stopSignalFd();

// While in scope, the calling thread holds back the stop signals, and the
// threads it starts (the audio system's) inherit that: the handlers then
// never run on an audio thread, in the middle of a block.
class StopSignalsHeld {
public:
    StopSignalsHeld() noexcept;
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_;
};
