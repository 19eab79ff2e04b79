// The sound server output (code 5) against private servers, PulseAudio and
// PipeWire each: the sinks as drivers, the server's own pace, every frame
// reaching the sink in order while the latency grows, and a server that goes
// away and comes back. Without a server that answers: a choice that gives up
// in time, and ALSA devices that would wait on a silent server left out.
// What it shares with every output is in output_test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fsound.h"
#include "stream_stats.h"
#include "test_support.h"

using namespace fsound_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLost = "keysynth: sound lost (the sound server went away)\n";
constexpr const char* kBack = "keysynth: sound back (the sound server answers again)\n";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The notices without the ran-dry lines: a stream that has just come back
// starts at the shortest latency, which a busy machine may well run dry,
// and the line that says so is then right.
std::string lostAndBack(const std::string& notices) {
    std::istringstream lines(notices);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("keysynth: the sound ran dry", 0) != 0) kept += line + "\n";
    return kept;
}

class PulseOutputTest : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { FSOUND_Close(); }

    // Output 5 on the server's default sink, initialised.
    void initOnDefaultSink() {
        const char* failed = initOutput(GetParam());
        ASSERT_EQ(failed, nullptr) << failed << " failed with error " << FSOUND_GetError();
    }
};

INSTANTIATE_TEST_SUITE_P(On, PulseOutputTest, ::testing::ValuesIn(soundServers()), serverName);

// A unix socket that takes connections and never says a word; it counts
// them.
class SilentServer {
public:
    explicit SilentServer(std::string path) : path_(std::move(path)) {
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        taker_ = std::thread([this] {
            for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                held_.push_back(c);
                accepted.fetch_add(1);
            }
        });
    }
    ~SilentServer() {
        shutdown(fd_, SHUT_RDWR);  // ends the accept
        taker_.join();
        close(fd_);
        for (const int c : held_) close(c);
    }
    std::string address() const { return "unix:" + path_; }
    std::atomic<int> accepted{0};

private:
    std::string path_;
    int fd_ = -1;
    std::vector<int> held_;
    std::thread taker_;
};

FsoundStreamStats statsOf(FSOUND_STREAM* s) {
    FsoundStreamStats stats{};
    EXPECT_TRUE(fsoundStreamStats(s, &stats));
    return stats;
}

}  // namespace

TEST_P(PulseOutputTest, TheSinksAreTheDriversDefaultFirstByTheirDescriptions) {
    SoundServer server(GetParam(),
                       {"load-module module-null-sink sink_name=second sink_properties=device.description=Second",
                        "set-default-sink second"},
                       {"--sink-args", "sink_properties=device.description=First"});
    ASSERT_TRUE(server.ready());
    for (const int code : {OUTPUT_DIRECTSOUND, OUTPUT_ESD}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(FSOUND_SetOutput(code), 1);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ESD);
        ASSERT_EQ(FSOUND_GetNumDrivers(), 2);
        EXPECT_STREQ(FSOUND_GetDriverName(0), "Second");
        EXPECT_STREQ(FSOUND_GetDriverName(1), "First");
        EXPECT_EQ(FSOUND_GetDriverName(2), nullptr);
        EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    }
    // ALSA asked for by name goes to ALSA even with a server there.
    setenv("ALSA_CONFIG_PATH", alsaConfig("test.conf").c_str(), 1);
    ASSERT_EQ(FSOUND_SetOutput(OUTPUT_ALSA), 1);
    EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
}

// The server asks for frames as it plays them: a steady stream is taken at
// the sink's pace, a few requests per buffer, however long it plays. On
// PipeWire the stream asks for enough to have the graph run at its longest
// period, 2048 frames, each request at least that (shorter periods were
// missed now and then, and played as silence).
TEST_P(PulseOutputTest, TheServerTakesFramesAtItsOwnPace) {
    SoundServer server(GetParam(), {}, kPlainSink);
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    Recorder r;
    FSOUND_STREAM* s = r.play();
    // A fresh null sink may take a couple of seconds to start playing.
    ASSERT_TRUE(waitFor([&] { return statsOf(s).deviceFrames > kRate; }, 20.0)) << "the sink never started";
    const auto start = Clock::now();
    const FsoundStreamStats before = statsOf(s);
    std::this_thread::sleep_for(3s);
    const FsoundStreamStats after = statsOf(s);
    const double span = secondsSince(start);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);

    const double pace = (after.deviceFrames - before.deviceFrames) / (span * kRate);
    const double requests = (after.deviceCallbacks - before.deviceCallbacks) / span;
    std::printf("%s: %.3f of real time over %.2f s, %.0f requests/s of %d..%d frames, latency %.0f ms, %d underflows\n",
                GetParam().c_str(), pace, span, requests, after.minDeviceFrames, after.maxDeviceFrames,
                1000 * after.outputLatency, after.underflows);
    RecordProperty("pace", std::to_string(pace));
    // What the buffer holds is all that can run ahead of the sink; a server
    // that keeps asking for more than it plays runs at many times real time.
    EXPECT_LT(pace, 1.05 + kServerMaxLatency / span);
    EXPECT_GT(pace, 0.5) << "the stream hardly played";
    EXPECT_LT(requests, 10 / kServerStartLatency) << "the server asks far more often than it plays";
    if (after.underflows == 0) {
        const bool pipeWire = GetParam() == "pipewire";
        EXPECT_NEAR(after.outputLatency, pipeWire ? kPipeWireStartLatency : kServerStartLatency, 0.005);
        if (pipeWire) {
            EXPECT_GE(after.minDeviceFrames, kPipeWireCycle);
        }
    }
}

TEST_P(PulseOutputTest, EveryFrameReachesTheSinkInOrderWhileTheLatencyGrows) {
    SoundServer server(GetParam(), {}, kPlainSink);
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    const std::string heard = server.dir().file("heard.raw");
    auto monitor = recordMonitor(heard);
    ASSERT_TRUE(monitor.running());

    Recorder r;
    r.dwell = 100ms;  // a slow renderer: the server runs dry until the latency covers it
    FSOUND_STREAM* s = r.play();
    // Until the sink has run dry and has played on for long enough after.
    ASSERT_TRUE(waitFor([&] { return statsOf(s).underflows > 0 && r.blocks.load() >= 32; }, 60.0))
        << "the sink never ran dry";
    const FsoundStreamStats stats = statsOf(s);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    monitor.stop(SIGINT);

    const Continuity c = continuity(readFile(heard));
    const int missed = server.missedCycles();
    std::printf(
        "%s, slow renderer: %d underflows, latency now %.0f ms; %.2f s heard with %zu gaps; "
        "%d cycles missed by the server\n",
        GetParam().c_str(), stats.underflows, 1000 * stats.outputLatency, c.sounding / double(kRate), c.gaps.size(),
        missed);
    EXPECT_EQ(r.badCalls.load(), 0);
    EXPECT_GT(stats.outputLatency, 0.1) << "the latency did not grow past the renderer's delay";
    EXPECT_EQ(c.broken, -1) << "a frame was dropped or repeated at frame " << c.broken << " of the recording";
    EXPECT_GT(c.sounding, 2 * kRate);
    EXPECT_LE(c.gaps.size(), static_cast<std::size_t>(stats.underflows + missed));
    EXPECT_LE(c.replaced, missed) << "frames lost that the server did not lose";
}

TEST(PulseOnlyOutput, PlayOnASinkThatIsGoneFailsWithCode5AndNoNotice) {
    // PipeWire instead holds such a stream for whatever sink comes.
    const auto servers = soundServers();
    if (std::find(servers.begin(), servers.end(), "pulseaudio") == servers.end()) GTEST_SKIP() << "no PulseAudio";
    SoundServer server("pulseaudio");
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(FSOUND_SetOutput(OUTPUT_ESD), 1);
    ASSERT_EQ(FSOUND_GetOutput(), OUTPUT_ESD);
    ASSERT_EQ(FSOUND_Init(kRate, 32, 0), 1);
    ASSERT_EQ(exitCode(runProgram({"pactl", "unload-module", "module-null-sink"}, false).wait()), 0);
    Recorder r;
    FSOUND_STREAM* s = FSOUND_Stream_Create(Recorder::render, kBlockBytes, kMode, kRate, &r);
    ASSERT_NE(s, nullptr);
    StderrCapture err;
    EXPECT_EQ(FSOUND_Stream_Play(0, s), -1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_PLAY);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    EXPECT_EQ(r.blocks.load(), 0);
    EXPECT_EQ(err.text(), "");
    FSOUND_Close();
}

// A server that dies while a note plays, and is started again at the same
// address: one line each way, and the stream plays on where it was.
TEST_P(PulseOutputTest, AServerThatGoesAwayAndComesBackGetsTheStreamBack) {
    SoundServer server(GetParam(), {}, kPlainSink);
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 2; }, 20.0));

    StderrCapture err;
    server.kill();
    ASSERT_TRUE(waitFor([&] { return err.peek().find(kLost) != std::string::npos; }, 20.0)) << err.peek();
    const int renderedWhileThere = r.blocks.load();
    ASSERT_TRUE(server.restart()) << "the server did not start again";
    const auto answered = Clock::now();
    const std::string heard = server.dir().file("heard-after.raw");
    auto monitor = recordMonitor(heard);
    // On a busy machine the recorder may connect after the stream is back;
    // what the stream played before that is not heard.
    Clock::time_point backAt{}, recordingAt{};
    waitFor(
        [&] {
            if (backAt == Clock::time_point{} && err.peek().find(kBack) != std::string::npos) backAt = Clock::now();
            if (recordingAt == Clock::time_point{} &&
                exitCode(runProgram({"sh", "-c", "pactl list short source-outputs | grep -q ."}, false).wait()) == 0)
                recordingAt = Clock::now();
            return backAt != Clock::time_point{} && recordingAt != Clock::time_point{};
        },
        20.0);
    const bool back = backAt != Clock::time_point{};
    ASSERT_NE(recordingAt, Clock::time_point{}) << "the recorder did not connect";
    const double backAfter = std::chrono::duration<double>(backAt - answered).count();
    const double unheard = std::max(0.0, std::chrono::duration<double>(recordingAt - backAt).count());
    // The monitor has a second and a half of the new server's sink.
    ASSERT_TRUE(waitFor([&] { return readFile(heard).size() >= 6 * kRate; }, 20.0)) << "nothing recorded";
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    monitor.stop(SIGINT);

    std::printf("%s: sound back %.0f ms after the server answered again; the recorder connected %.0f ms after that\n",
                GetParam().c_str(), 1000 * backAfter, 1000 * unheard);
    EXPECT_TRUE(back);
    EXPECT_LT(backAfter, 2.0);
    EXPECT_EQ(lostAndBack(err.text()), std::string(kLost) + kBack);
    // From the block that was playing on: nothing from before it again.
    const Continuity c = continuity(readFile(heard));
    EXPECT_EQ(c.broken, -1) << "a frame was dropped or repeated at frame " << c.broken << " of the recording";
    EXPECT_LE(c.replaced, server.missedCycles()) << "frames lost that the server did not lose";
    EXPECT_GT(c.sounding, 0) << "nothing reached the new server's sink";
    // Frames number themselves modulo 30000; the block that was playing
    // when the server went away began at this number.
    const std::int64_t playing = (std::int64_t{renderedWhileThere - 1} * (kBlockBytes / 4)) % 30000;
    EXPECT_LT(((c.first - 1 - playing) % 30000 + 30000) % 30000,
              2 * (kBlockBytes / 4) + static_cast<std::int64_t>((unheard + 0.05) * kRate))
        << "the new server first heard frame " << c.first << ", not the block playing from " << playing + 1;
}

// A server that answers again before it has a sink (as a desktop's may,
// its devices coming a moment later) gets the stream back once it has one.
TEST_P(PulseOutputTest, AServerThatComesBackWithoutASinkGetsTheStreamBackWhenItHasOne) {
    SoundServer server(GetParam());
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 1; }, 20.0));
    StderrCapture err;
    server.kill();
    ASSERT_TRUE(waitFor([&] { return err.peek().find(kLost) != std::string::npos; }, 20.0)) << err.peek();
    ASSERT_TRUE(server.restart({"--no-sink"})) << "the server did not start again";
    // Until the program is the server's client again.
    ASSERT_TRUE(waitFor(
        [] {
            return exitCode(runProgram({"sh", "-c", "pactl list clients | grep -q keysynth"}, false).wait()) == 0;
        },
        20.0));
    ASSERT_EQ(exitCode(runProgram({"pactl", "load-module", "module-null-sink", "sink_name=s"}, false).wait()), 0);
    const auto sinkAdded = Clock::now();
    const bool back = waitFor([&] { return err.peek().find(kBack) != std::string::npos; }, 20.0);
    const double backAfter = secondsSince(sinkAdded);
    const int blocks = r.blocks.load();
    const bool playing = waitFor([&] { return r.blocks.load() >= blocks + 2; }, 20.0);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    std::printf("%s: sound back %.0f ms after the sink came\n", GetParam().c_str(), 1000 * backAfter);
    EXPECT_TRUE(back);
    EXPECT_LT(backAfter, 2.0);
    EXPECT_TRUE(playing) << "the stream does not play on";
    EXPECT_EQ(lostAndBack(err.text()), std::string(kLost) + kBack);
}

// A server that comes back but never answers holds nothing up: the stream
// closes at once, and what follows does not wait on it either.
TEST_P(PulseOutputTest, AServerThatComesBackSilentHoldsNothingUp) {
    SoundServer server(GetParam());
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 1; }, 20.0));
    StderrCapture err;
    server.kill();
    SilentServer silent(server.dir().path() + "/pulse/native");
    // Until the stream has tried the silent server and tried again.
    ASSERT_TRUE(waitFor([&] { return silent.accepted.load() >= 2; }, 20.0));
    const auto start = Clock::now();
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    const double took = secondsSince(start);
    std::printf("%s: closed in %.0f ms while a silent server held the address\n", GetParam().c_str(), 1000 * took);
    EXPECT_LT(took, 0.25);
    EXPECT_EQ(lostAndBack(err.text()), kLost);
}

TEST(PulseFallback, WithoutAServerThatAnswersTheChoiceFallsBackToAlsaInTime) {
    setenv("ALSA_CONFIG_PATH", alsaConfig("test.conf").c_str(), 1);
    TempDir dir;
    SilentServer silent(dir.file("native"));
    const std::string addresses[] = {kNoServer, silent.address()};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        setenv("PULSE_SERVER", address.c_str(), 1);
        const auto start = Clock::now();
        ASSERT_EQ(FSOUND_SetOutput(OUTPUT_DIRECTSOUND), 1);
        const double took = secondsSince(start);
        std::printf("no server at %s: fallback after %.0f ms\n", address.c_str(), 1000 * took);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
        EXPECT_LT(took, 5.0) << "the menu waited on a server that does not answer";
    }
    FSOUND_Close();
    unsetenv("PULSE_SERVER");
}

// ALSA's pulse plugin waits on the server without a bound: with a server
// that never answers, the devices that reach it are left out of the list,
// and the others are offered as ever, on either menu entry.
TEST(PulseFallback, ASilentServerLeavesOutTheAlsaDevicesThatWouldWaitOnIt) {
    setenv("ALSA_CONFIG_PATH", alsaConfig("silent.conf").c_str(), 1);
    TempDir dir;
    SilentServer silent(dir.file("native"));
    setenv("PULSE_SERVER", silent.address().c_str(), 1);
    for (const int code : {OUTPUT_DIRECTSOUND, OUTPUT_ALSA}) {
        SCOPED_TRACE(code);
        const auto start = Clock::now();
        ASSERT_EQ(FSOUND_SetOutput(code), 1);
        std::vector<std::string> names;
        for (int i = 0; i < FSOUND_GetNumDrivers(); ++i) names.push_back(FSOUND_GetDriverName(i));
        const double took = secondsSince(start);
        std::printf("silent server, output %d: %zu drivers after %.0f ms\n", code, names.size(), 1000 * took);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
        EXPECT_EQ(names, std::vector<std::string>{"plain"});
        EXPECT_LT(took, 1.5) << "the menu waited on a server that does not answer";
        FSOUND_Close();
    }
    unsetenv("PULSE_SERVER");
}

TEST(PulseFallback, WithNeitherAServerNorAlsaTheServerOutputOffersNothing) {
    setenv("PULSE_SERVER", kNoServer, 1);
    TempDir dir;
    std::ofstream(dir.file("broken.conf")) << "pcm.broken {\n";  // PortAudio cannot start on this
    setenv("ALSA_CONFIG_PATH", dir.file("broken.conf").c_str(), 1);
    ASSERT_EQ(FSOUND_SetOutput(OUTPUT_ESD), 1);
    EXPECT_EQ(FSOUND_GetNumDrivers(), 0);
    EXPECT_EQ(FSOUND_GetDriverName(0), nullptr);
    EXPECT_EQ(FSOUND_Init(kRate, 32, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INIT);
    FSOUND_Close();
    unsetenv("PULSE_SERVER");
}
