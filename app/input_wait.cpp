// poll() on standard input, the window connection and the stop signals.
#include "input_wait.h"

#include <poll.h>

#include "console.h"
#include "stop_signals.h"

Wake waitForInput(int windowFd, int timeoutMs) {
    // A key already decoded (or end of input) needs no wait; the console
    // may hold bytes that poll cannot see.
    if (consoleKeyWaiting()) return Wake::Input;
    pollfd fds[3] = {
        {consoleFd(), POLLIN, 0},
        {stopSignalFd(), POLLIN, 0},
        {windowFd, POLLIN, 0},
    };
    // Negative descriptors are skipped by poll; a closed or hung-up console
    // wakes it, and the next consoleKeyWaiting reports the end.
    const int n = poll(fds, 3, timeoutMs);
    if (n == 0) return Wake::Timeout;
    return n > 0 && fds[2].revents != 0 ? Wake::Window : Wake::Input;
}

// A window just opened may have such changes pending.
InputWait::InputWait(int windowFd, bool pumpOnly)
    : windowFd_(windowFd),
      pumpOnly_(pumpOnly),
      settleUntil_(Clock::now() + std::chrono::milliseconds(WINDOW_SETTLE_MS)) {}

void InputWait::wait() {
    using std::chrono::ceil;
    using std::chrono::milliseconds;
    int timeout = pumpOnly_ ? WINDOW_PUMP_MS : IDLE_WAIT_MS;
    const auto left = ceil<milliseconds>(settleUntil_ - Clock::now()).count();
    if (left > 0 && left < timeout) timeout = static_cast<int>(left);
    if (waitForInput(windowFd_, timeout) == Wake::Window) settleUntil_ = Clock::now() + milliseconds(WINDOW_SETTLE_MS);
}
