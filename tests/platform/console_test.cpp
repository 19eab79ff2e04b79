// Console key input end to end: the probe program reads keys from a pseudo-
// terminal, a pipe, a file, /dev/null or no standard input at all, and the
// terminal's settings must come back after every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using keysynth_test::ChildProcess;
using keysynth_test::exitCode;
using keysynth_test::Stdio;
using keysynth_test::termSignal;
using namespace std::chrono_literals;

const char* const modes[] = {"poll", "block"};
constexpr double kWait = 10;  // seconds for a line the probe prints at once

std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        v.push_back(l);
    }
    return v;
}

std::vector<std::string> expected(const std::vector<int>& values) {
    std::vector<std::string> v{"ready"};
    for (int x : values) v.push_back(std::to_string(x));
    return v;
}

// CPU time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 0; i <= 12 && in >> field; ++i) {
        if (i == 11) utime = std::stol(field);
        if (i == 12) stime = std::stol(field);
    }
    return utime + stime;
}

// A waiting process sleeps: over 300 ms a busy loop would use ~30 ticks
// even with a quarter of a core.
void expectIdle(pid_t pid) {
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(cpuTicks(pid) - before, 5) << "the probe spins while waiting";
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

termios settingsOf(int terminal) {
    termios t{};
    tcgetattr(terminal, &t);
    return t;
}

// The probe's terminal as it is now.
termios settings(const ChildProcess& p) { return settingsOf(p.outputFd()); }

// Runs the probe on a new pseudo-terminal, whose settings before the probe
// go to `before`.
ChildProcess onTerminal(const char* mode, termios* before = nullptr) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    if (before) *before = settingsOf(master);
    ChildProcess p =
        ChildProcess::exec({CONSOLE_PROBE, mode}, {.terminal = master, .setup = [slave] { login_tty(slave); }});
    close(slave);
    return p;
}

// Runs the probe with `in` as its standard input, or none if -1.
ChildProcess withInput(const char* mode, int in) {
    const auto setIn = [in] {
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        else
            close(STDIN_FILENO);
    };
    return ChildProcess::exec({CONSOLE_PROBE, mode}, {.setup = setIn});
}

// Runs the probe reading a pipe that the test writes with p.write().
ChildProcess readingPipe(const char* mode) { return ChildProcess::exec({CONSOLE_PROBE, mode}, {.in = Stdio::Pipe}); }

void type(ChildProcess& p, const std::string& bytes) { ASSERT_TRUE(p.write(bytes)); }

// Reads the rest of the output and reaps the probe; its wait status.
int finish(ChildProcess& p) {
    p.readToEnd(10);
    const int status = p.wait(5);
    if (status == -1) ADD_FAILURE() << "the probe did not end";
    return status;
}

void expectKeyMode(const termios& t) {
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(ConsoleTerminal, KeysArriveAsValues) {
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<int> values;
    } rows[] = {
        {"raw bytes", "41w", {'4', '1', 'w'}},
        {"several keys in one write", "a\x1b[A\x1bOPb\x1b[24~", {'a', 224, 72, 0, 59, 'b', 224, 134}},
        {"arrow", "\x1b[D", {224, 75}},
        {"F1 (xterm)", "\x1bOP", {0, 59}},
        {"F1 (Linux console)", "\x1b[[A", {0, 59}},
        {"unrecognised sequence", "\x1b[99~z", {'z'}},
        {"Ctrl-D is a key, not the end", "\x04", {4}},
        {"Enter", "\r", {'\n'}},
    };
    for (const char* mode : modes)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(mode) + ": " + r.name);
            termios before{};
            ChildProcess p = onTerminal(mode, &before);
            ASSERT_TRUE(p.waitForLine("ready", kWait));
            expectKeyMode(settings(p));
            type(p, r.bytes + ".");
            const int status = finish(p);
            EXPECT_EQ(exitCode(status), 0) << status;
            std::vector<int> values = r.values;
            values.push_back('.');
            EXPECT_EQ(lines(p.output()), expected(values));
            EXPECT_TRUE(sameSettings(settings(p), before));
        }
}

// ESC with nothing after it is Escape, delivered without another key to
// push it out; the next byte is a key of its own, not Alt+key.
TEST(ConsoleTerminal, LoneEscapeWithoutSpinning) {
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        ChildProcess p = onTerminal(mode);
        ASSERT_TRUE(p.waitForLine("ready", kWait));
        expectIdle(p.pid());
        type(p, "\x1b");
        ASSERT_TRUE(p.waitForLine("27", kWait));
        expectIdle(p.pid());
        type(p, "A.");
        const int status = finish(p);
        EXPECT_EQ(exitCode(status), 0) << status;
        EXPECT_EQ(lines(p.output()), expected({27, 'A', '.'}));
    }
}

TEST(ConsoleTerminal, SettingsRestoredOnEveryWayOut) {
    struct Way {
        const char* name;
        std::function<void(ChildProcess&)> leave;
        int signal;  // 0: exit status 0
    } ways[] = {
        {"return from main", [](ChildProcess& p) { type(p, "."); }, 0},
        {"Ctrl-C", [](ChildProcess& p) { type(p, "\x03"); }, SIGINT},
        {"SIGTERM", [](ChildProcess& p) { kill(p.pid(), SIGTERM); }, SIGTERM},
        {"SIGHUP", [](ChildProcess& p) { kill(p.pid(), SIGHUP); }, SIGHUP},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        termios before{};
        ChildProcess p = onTerminal("poll", &before);
        ASSERT_TRUE(p.waitForLine("ready", kWait));
        expectKeyMode(settings(p));
        w.leave(p);
        const int status = finish(p);
        if (w.signal)
            EXPECT_EQ(termSignal(status), w.signal) << status;
        else
            EXPECT_EQ(exitCode(status), 0) << status;
        EXPECT_TRUE(sameSettings(settings(p), before));
    }
}

// Our probe's process group is orphaned, so the kernel discards the stop
// that Ctrl-Z asks for: key mode must be back when the probe goes on.
TEST(ConsoleTerminal, KeyModeSurvivesCtrlZ) {
    termios before{};
    ChildProcess p = onTerminal("poll", &before);
    ASSERT_TRUE(p.waitForLine("ready", kWait));
    type(p, "\x1a");
    type(p, "x");
    ASSERT_TRUE(p.waitForLine("120", kWait));
    expectKeyMode(settings(p));
    type(p, ".");
    finish(p);
    EXPECT_TRUE(sameSettings(settings(p), before));
}

// The terminal goes away under the probe: end of input, not a spin.
TEST(ConsoleTerminal, HangUpEndsInput) {
    ChildProcess p = onTerminal("nohup");
    ASSERT_TRUE(p.waitForLine("ready", kWait));
    p.closeInput();
    const int status = finish(p);
    EXPECT_EQ(exitCode(status), 0) << status;
}

// Standard input that is no terminal: bytes are keys as they come, and the
// end of input gives -1 on every read (the probe checks a hundred more).
TEST(ConsoleInput, FilesAndEmptyInput) {
    struct Row {
        const char* name;
        std::function<int()> open;  // the probe's standard input, -1 for none
        std::vector<int> values;
    } rows[] = {
        {"file",
         [] {
             char path[] = "/tmp/console_test.XXXXXX";
             const int fd = mkostemp(path, O_CLOEXEC);
             unlink(path);
             const char bytes[] = "41w\x1b[A\x1b";
             EXPECT_EQ(::write(fd, bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
             lseek(fd, 0, SEEK_SET);
             return fd;
         },
         {'4', '1', 'w', 224, 72, 27, -1}},
        {"/dev/null", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, {-1}},
        {"closed", [] { return -1; }, {-1}},
    };
    for (const char* mode : modes)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(mode) + ": " + r.name);
            const int in = r.open();
            ChildProcess p = withInput(mode, in);
            if (in >= 0) close(in);
            const int status = finish(p);
            EXPECT_EQ(exitCode(status), 0) << status;
            std::vector<std::string> want = expected(r.values);
            want.push_back("end");
            EXPECT_EQ(lines(p.output()), want);
        }
}

TEST(ConsoleInput, PipeBytesArriveAsTheyCome) {
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        ChildProcess p = readingPipe(mode);
        ASSERT_TRUE(p.running());
        ASSERT_TRUE(p.waitForLine("ready", kWait));
        ASSERT_TRUE(p.write("a"));
        EXPECT_TRUE(p.waitForLine("97", kWait));
        ASSERT_TRUE(p.write("\x1bOP"));
        EXPECT_TRUE(p.waitForLine("59", kWait));
        expectIdle(p.pid());
        p.closeInput();
        const int status = finish(p);
        EXPECT_EQ(exitCode(status), 0) << status;
        EXPECT_EQ(lines(p.output()), (std::vector<std::string>{"ready", "97", "0", "59", "-1", "end"}));
    }
}

// The Escape wait is only for bytes still to come. A read of 64 bytes that
// ends inside a sequence, at each point of it in turn, with the rest already
// waiting and the program slower than the wait before it looks again, gives
// the same keys as the sequence read whole.
TEST(ConsoleInput, ASequenceCutByAReadIsWholeHoweverLongTheKeysBeforeItTook) {
    struct Sequence {
        const char* name;
        std::string bytes;
        std::vector<int> values;
    } sequences[] = {
        {"F1 (xterm)", "\x1bOP", {0, 59}}, {"F1 (Linux console)", "\x1b[[A", {0, 59}},
        {"F5", "\x1b[15~", {0, 63}},       {"Ctrl+Up", "\x1b[1;5A", {224, 72}},
        {"Alt+x", "\x1bx", {'x'}},
    };
    constexpr int kRead = 64;  // the console's read size
    for (const Sequence& q : sequences)
        for (int cut = 1; cut < int(q.bytes.size()); ++cut) {
            SCOPED_TRACE(std::string(q.name) + ", cut after byte " + std::to_string(cut));
            ChildProcess p = readingPipe("slow");
            ASSERT_TRUE(p.running());
            ASSERT_TRUE(p.waitForLine("ready", kWait));
            ASSERT_TRUE(p.write(std::string(kRead - cut, 'a') + q.bytes + "."));  // one write: one whole read
            const int status = finish(p);
            p.closeInput();
            EXPECT_EQ(exitCode(status), 0) << status;
            std::vector<int> values(kRead - cut, 'a');
            values.insert(values.end(), q.values.begin(), q.values.end());
            values.push_back('.');
            EXPECT_EQ(lines(p.output()), expected(values));
        }
}

// Typed one byte per write, as a slow terminal line delivers them: the bytes
// of a sequence back to back, each key 40 ms after the one before (longer
// than the Escape wait). The keys are those of the whole input read at once,
// and an Escape whose next byte comes later stays the Escape key: the byte
// after it is written once the Escape has been read as a key, since on a
// busy machine the reader may not run until both have arrived.
TEST(ConsoleInput, OneByteAtATimeGivesTheSameKeys) {
    const std::vector<std::string> keys = {"a", "\x1bOP", "\x1b[15~", "b", "\x1b[1;5A", "\x1b", "O", "\x1bx", "."};
    const std::vector<int> values = {'a', 0, 59, 0, 63, 'b', 224, 72, 27, 'O', 'x', '.'};
    ChildProcess p = readingPipe("poll");
    ASSERT_TRUE(p.running());
    ASSERT_TRUE(p.waitForLine("ready", kWait));
    for (const std::string& key : keys) {
        for (char byte : key) ASSERT_TRUE(p.write({&byte, 1}));
        if (key == "\x1b") {
            ASSERT_TRUE(p.waitForLine("27", kWait));
        }
        std::this_thread::sleep_for(40ms);
    }
    const int status = finish(p);
    p.closeInput();
    EXPECT_EQ(exitCode(status), 0) << status;
    EXPECT_EQ(lines(p.output()), expected(values));
}

}  // namespace
