// The main loop's wait, in a child process whose standard input is an empty
// pipe: what ends it, and a stop signal noted just before it starts.
#include "input_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "stop_signals.h"

namespace {

// A wait that a fault would leave to its time limit ends long before this.
constexpr int LONG_MS = 60000;

// Runs body(console) in a child whose standard input is the read end of a
// pipe; console is its write end. The child's status is 0 when body holds.
template <typename Body>
void inChild(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int in[2];
            if (pipe(in) != 0 || dup2(in[0], STDIN_FILENO) < 0) std::_Exit(2);
            std::_Exit(body(in[1]) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InputWait, EndsWithWhatBecameReadable) {
    struct Case {
        const char* what;
        bool key;
        bool windowEvent;
        int timeoutMs;
        Wake expected;
    };
    const Case cases[] = {
        {"nothing", false, false, 0, Wake::Timeout},
        {"a console key", true, false, LONG_MS, Wake::Input},
        {"a window event", false, true, LONG_MS, Wake::Window},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inChild([&c](int console) {
            int window[2];
            if (pipe(window) != 0) return false;
            if (c.key && write(console, "w", 1) != 1) return false;
            if (c.windowEvent && write(window[1], "e", 1) != 1) return false;
            return waitForInput(window[0], c.timeoutMs) == c.expected;
        });
    }
}

TEST(InputWait, StopSignalNotedBeforeTheWaitEndsItAtOnce) {
    // The signal comes between the loop's last look at stopSignal() and the
    // poll: the handler has already run, so only the descriptor can end it.
    inChild([](int) {
        catchStopSignals();
        std::raise(SIGTERM);
        return stopSignal() == SIGTERM && waitForInput(-1, LONG_MS) == Wake::Input;
    });
}

TEST(InputWait, HeldStopSignalIsNotedWhenReleased) {
    inChild([](int) {
        catchStopSignals();
        {
            const StopSignalsHeld held;
            std::raise(SIGINT);
            if (stopSignal() != 0) return false;
        }
        return stopSignal() == SIGINT && waitForInput(-1, LONG_MS) == Wake::Input;
    });
}

}  // namespace
