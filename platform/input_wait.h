// The main loop's pause: sleep until a console key, a window event or a stop
// signal can be read, for as long as the window can go without a look.
#pragma once

#include <chrono>

#include "wait_handle.h"

// A window whose events no wait handle announces (a window system other
// than X11) is looked at this often.
constexpr int WINDOW_PUMP_MS = 5;
// SDL applies some window changes on a later look than the one that read
// their event: losing the focus, and the key releases that come with it,
// 200 ms later in SDL 2. The loop looks again this long after window events.
constexpr int WINDOW_SETTLE_MS = 250;
// Otherwise nothing needs the loop before an event, but SDL's own timers
// (its screen saver keep-alive, every 30 s) get a look at least this often.
constexpr int IDLE_WAIT_MS = 1000;

// What ended a wait: the time, the console or a stop signal, the window.
enum class Wake { Timeout, Input, Window };

// Waits until the console, the window connection (NO_WAIT_HANDLE for none)
// or a stop signal has something to read, a signal arrives, or timeoutMs has
// passed (-1: no limit).
Wake waitForInput(WaitHandle window, int timeoutMs);

// The main loop's waits, each as long as the window allows.
class InputWait {
public:
    // window as above; pumpOnly for a window whose events only a look
    // reveals.
    InputWait(WaitHandle window, bool pumpOnly);
    void wait();

private:
    using Clock = std::chrono::steady_clock;
    WaitHandle window_;
    bool pumpOnly_;
    Clock::time_point settleUntil_;  // look again by then
};
