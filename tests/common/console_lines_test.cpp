// The audio thread's lines on stdout: in the order the program produced its
// lines, and never a wait on the audio thread, however long stdout stands
// still; what a full ring could not keep is counted and told.
#include "console_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"

namespace {

using keysynth_test::ChildOptions;
using keysynth_test::ChildProcess;
using keysynth_test::exitCode;
using keysynth_test::Stdio;

std::string captured(void (*body)()) {
    testing::internal::CaptureStdout();
    body();
    sayAudioLines();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ConsoleLines, AudioLinesComeOutBeforeTheLinesPrintedAfterThem) {
    EXPECT_EQ(captured([] {
                  sayFromAudioThread("Segment [%d]\n", 0);
                  sayInOrder("Note [%d]\n", 61);
                  sayFromAudioThread("Segment [%d]\n", 1);
                  sayFromAudioThread("Segment [%d]\n", 2);
                  sayInOrder("UNTRIG\n");
                  sayFromAudioThread("Segment [%d]\n", 3);
              }),
              "Segment [0]\nNote [61]\nSegment [1]\nSegment [2]\nUNTRIG\nSegment [3]\n");
}

TEST(ConsoleLines, TheTellerWritesThemWhileNobodyElsePrintsAndWhatIsLeftAtItsStop) {
    ChildProcess child = ChildProcess::run(
        [] {
            startAudioLineTeller();
            sayFromAudioThread("Segment [%d]\n", 0);
            char go;
            if (read(STDIN_FILENO, &go, 1) != 1) return 2;  // once the line is out
            sayFromAudioThread("Segment [%d]\n", 1);
            stopAudioLineTeller();
            return 0;
        },
        ChildOptions{.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit});
    ASSERT_TRUE(child.waitForLine("Segment [0]", 20.0)) << child.output();
    ASSERT_TRUE(child.write("g"));
    ASSERT_TRUE(child.readToEnd(20.0));
    EXPECT_EQ(exitCode(child.wait(20.0)), 0);
    EXPECT_EQ(child.output(), "Segment [0]\nSegment [1]\n");
}

// stdout is a small pipe that nobody reads: a thread of the program is
// stuck writing to it, as a terminal held by Ctrl-S or `keysynth | less`
// would hold it. The audio thread hands over far more lines than the ring
// holds, without waiting; once stdout moves, every line it kept comes out in
// order, before the line printed after them, and the ones it could not keep
// are counted on stderr, once.
TEST(ConsoleLines, AStoppedStdoutNeverHoldsUpTheAudioThread) {
    constexpr int kPrinted = 100;  // 8000 bytes: twice what the pipe holds
    constexpr int kHandedOver = 70;
    int posted[2];
    ASSERT_EQ(pipe2(posted, O_CLOEXEC), 0);
    ChildProcess child = ChildProcess::run(
        [&] {
            close(posted[0]);
            if (fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096) < 0) return 2;
            startAudioLineTeller();
            std::thread printer([] {
                for (int i = 0; i < kPrinted; ++i) sayInOrder("printed %02d %066d\n", i, 0);
            });
            // Until the pipe is full: the printer waits in write().
            for (pollfd p{STDOUT_FILENO, POLLOUT, 0}; poll(&p, 1, 0) == 1;)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::thread audio([] {
                for (int i = 0; i < kHandedOver; ++i) sayFromAudioThread("Segment [%d]\n", i);
            });
            audio.join();  // never waits: else the parent's deadline below passes
            if (write(posted[1], "p", 1) != 1) return 3;
            close(posted[1]);
            printer.join();
            stopAudioLineTeller();
            return 0;
        },
        ChildOptions{.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Pipe});
    close(posted[1]);
    pollfd p{posted[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the audio thread waited on stdout";
    close(posted[0]);
    ASSERT_TRUE(child.readToEnd(20.0));
    EXPECT_EQ(exitCode(child.wait(20.0)), 0);

    // The printed lines in order, with the audio thread's lines all in one
    // place among them: after the one that was stuck.
    const std::string& out = child.output();
    std::string printed, handedOver;
    int next = 0;
    std::size_t audioAt = std::string::npos;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at + 1);
        if (line.rfind("printed ", 0) == 0) {
            EXPECT_EQ(std::stoi(line.substr(8, 2)), next++) << out;
        } else {
            if (audioAt == std::string::npos) audioAt = next;
            EXPECT_EQ(audioAt, static_cast<std::size_t>(next)) << "the audio thread's lines were split:\n" << out;
            handedOver += line;
        }
    }
    EXPECT_EQ(next, kPrinted);
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += "Segment [" + std::to_string(i) + "]\n";
    expected += "keysynth: standard output stood still; 6 lines of the sound engine could not be kept\n";
    EXPECT_EQ(handedOver, expected);
}
