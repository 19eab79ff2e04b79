// The input wait over poll(): standard input, the window connection and the
// stop signals' wake pipe.
#include "input_wait.h"

#include <poll.h>

#include "console.h"
#include "console_posix.h"
#include "signals_posix.h"

Wake waitForInput(WaitHandle window, int timeoutMs) {
    // A key already decoded (or end of input) needs no wait; the console
    // may hold bytes that poll cannot see.
    if (consoleKeyWaiting()) return Wake::Input;
    pollfd fds[3] = {
        {consoleFd(), POLLIN, 0},
        {stopSignalFd(), POLLIN, 0},
        {static_cast<int>(window), POLLIN, 0},
    };
    // Negative descriptors are skipped by poll; a closed or hung-up console
    // wakes it, and the next consoleKeyWaiting reports the end.
    const int n = poll(fds, 3, timeoutMs);
    if (n == 0) return Wake::Timeout;
    return n > 0 && fds[2].revents != 0 ? Wake::Window : Wake::Input;
}
