// How long each of the main loop's waits may last; the wait itself is the
// system's (waitForInput).
#include "input_wait.h"

// A window just opened may have such changes pending.
InputWait::InputWait(WaitHandle window, bool pumpOnly)
    : window_(window), pumpOnly_(pumpOnly), settleUntil_(Clock::now() + std::chrono::milliseconds(WINDOW_SETTLE_MS)) {}

void InputWait::wait() {
    using std::chrono::ceil;
    using std::chrono::milliseconds;
    int timeout = pumpOnly_ ? WINDOW_PUMP_MS : IDLE_WAIT_MS;
    const auto left = ceil<milliseconds>(settleUntil_ - Clock::now()).count();
    if (left > 0 && left < timeout) timeout = static_cast<int>(left);
    if (waitForInput(window_, timeout) == Wake::Window) settleUntil_ = Clock::now() + milliseconds(WINDOW_SETTLE_MS);
}
