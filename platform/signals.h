// The signals the program takes over and what each does, decided in one
// place. From the start a broken pipe is noted; once the console has a
// terminal, the signals that end the program put it back first and Ctrl-Z
// gives it back while stopped; from the end of the menus the stop signals
// are only noted, and the main loop shuts down in order.
#pragma once

// From the start: a closed output (SIGPIPE) is noted like a stop signal, so
// that it never kills the program with the terminal left in key-at-a-time
// mode.
void catchBrokenPipe();

// From the end of the menus: SIGINT, SIGTERM and SIGHUP are noted and wake
// the input wait, whatever was done with them before.
void catchStopSignals();

// True once a stop signal or a broken pipe has been noted.
bool stopRequested();

// The status to end the program with after the one noted last: 128 + its
// number, except 0 for a hang-up (the console is gone: an ordinary end) and
// when none was noted.
int stopExitStatus();

// Holds back signals on the calling thread while in scope; the threads it
// starts inherit that. Never a fault's signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT): one held back while its thread faults would kill the
// process without a word, the sanitizers' reports and our handlers unrun.
class SignalsHeldScope {
public:
    SignalsHeldScope(const SignalsHeldScope&) = delete;
    SignalsHeldScope& operator=(const SignalsHeldScope&) = delete;

protected:
    explicit SignalsHeldScope(bool handled) noexcept;
    ~SignalsHeldScope();

private:
    unsigned char saved_[128];  // the mask to put back, as the system keeps it
};

// The stop signals: their handlers never run on an audio thread, in the
// middle of a block.
class StopSignalsHeld : SignalsHeldScope {
public:
    StopSignalsHeld() noexcept : SignalsHeldScope(false) {}
};

// Every signal the program handles (the table in signals.cpp), for the
// libraries' threads and our own helpers: besides the above, a write to a
// closed pipe on such a thread fails instead of raising SIGPIPE, and
// Ctrl-\ and Ctrl-Z go to the main thread.
class HandledSignalsHeld : SignalsHeldScope {
public:
    HandledSignalsHeld() noexcept : SignalsHeldScope(true) {}
};
