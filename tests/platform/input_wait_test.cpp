// The main loop's wait, in a child process whose standard input is an empty
// pipe: what ends it, and a stop signal noted just before it starts or held
// back until then.
#include "input_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "child_process.h"
#include "signals.h"

namespace {

using keysynth_test::ChildProcess;
using keysynth_test::exitCode;
using keysynth_test::Stdio;

// A wait that a fault would leave to its time limit ends long before this.
constexpr int LONG_MS = 60000;

// Runs body(console) in a child whose standard input is the read end of a
// pipe; console is its write end. The child's status is 0 when body holds.
// A child of its own: the signal handlers and masks that body sets up stay
// out of the test process.
template <typename Body>
void inChild(Body body) {
    ChildProcess child = ChildProcess::run(
        [&] {
            int in[2];
            if (pipe(in) != 0 || dup2(in[0], STDIN_FILENO) < 0) return 2;
            return body(in[1]) ? 0 : 1;
        },
        {.out = Stdio::Inherit});
    const int status = child.wait();
    EXPECT_EQ(exitCode(status), 0) << "wait status " << status;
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
    // The signal comes between the loop's last look at stopRequested() and
    // the poll: the handler has already run, so only the descriptor can end
    // it.
    inChild([](int) {
        catchStopSignals();
        std::raise(SIGTERM);
        return stopExitStatus() == 128 + SIGTERM && waitForInput(NO_WAIT_HANDLE, LONG_MS) == Wake::Input;
    });
}

// The audio threads inherit a hold of the stop signals; the libraries'
// threads hold every signal the program handles, the broken pipe too. Outside such a hold a broken pipe
// is noted at once.
TEST(InputWait, HeldSignalIsNotedWhenReleased) {
    struct Case {
        const char* what;
        bool all;
        int sig;
        bool heldBack;
    };
    const Case cases[] = {
        {"stop signals held, SIGINT", false, SIGINT, true},
        {"stop signals held, broken pipe", false, SIGPIPE, false},
        {"handled held, SIGTERM", true, SIGTERM, true},
        {"handled held, broken pipe", true, SIGPIPE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inChild([&c](int) {
            catchBrokenPipe();
            catchStopSignals();
            bool noted = false;
            if (c.all) {
                const HandledSignalsHeld held;
                std::raise(c.sig);
                noted = stopRequested();
            } else {
                const StopSignalsHeld held;
                std::raise(c.sig);
                noted = stopRequested();
            }
            if (noted == c.heldBack) return false;
            return stopExitStatus() == 128 + c.sig && waitForInput(NO_WAIT_HANDLE, LONG_MS) == Wake::Input;
        });
    }
}

// A thread that faults gets its signal at once, whatever hold it was
// started in: the program's handlers and the sanitizers' reports run.
TEST(InputWait, FaultSignalsAreNeverHeldBack) {
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SCOPED_TRACE(sig);
        inChild([sig](int) {
            catchBrokenPipe();
            catchStopSignals();
            static volatile std::sig_atomic_t caught = 0;
            std::signal(sig, [](int) { caught = 1; });
            const HandledSignalsHeld held;
            const StopSignalsHeld alsoHeld;
            std::raise(sig);  // to this thread: held back, it would wait
            return caught == 1;
        });
    }
}

// A real fault on a thread that a library would start inside the hold: the
// process dies of it with its report, never silently.
TEST(InputWait, AFaultOnALibrarysThreadIsReported) {
    ChildProcess child = ChildProcess::run(
        [] {
#ifndef __SANITIZE_ADDRESS__
            std::signal(SIGSEGV, [](int) {
                const char said[] = "caught the fault\n";
                (void)!write(STDOUT_FILENO, said, sizeof said - 1);
                _exit(3);
            });
#endif
            const HandledSignalsHeld held;
            std::thread library([] {
                int* volatile page0 = reinterpret_cast<int*>(16);  // not null: a fault, not a null check
                *page0 = 1;
            });
            library.join();
            return 0;
        },
        {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Pipe});
    ASSERT_TRUE(child.readToEnd(60.0));
    child.wait();
#ifdef __SANITIZE_ADDRESS__
    EXPECT_NE(child.output().find("AddressSanitizer: SEGV"), std::string::npos) << child.output();
#else
    EXPECT_EQ(child.output(), "caught the fault\n");
#endif
}

}  // namespace
