// The sound server output (code 5) against a private PulseAudio server: the
// sinks as drivers, a connection attempt that gives up in time, every frame
// reaching the sink in order while the latency grows, close and exit, and a
// server that dies while playing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fsound.h"
#include "stream_stats.h"
#include "test_support.h"

using namespace fsound_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLost = "keysynth: sound lost (the sound server went away)\n";

// A second sink that never rewinds what it has played: its monitor then
// holds exactly what the sink played. A rewind takes back frames that the
// monitor has already handed to a recorder, which would show a loss that
// the sink never played.
const std::vector<std::string> kPlainSink = {
    "load-module module-null-sink sink_name=plain rate=44100 channels=2 format=s16le norewinds=1",
    "set-default-sink plain",
};

class PulseOutputTest : public ::testing::Test {
protected:
    void TearDown() override { FSOUND_Close(); }

    // Output 5 on the server's default sink, initialised.
    void initOnDefaultSink() {
        ASSERT_EQ(FSOUND_SetOutput(OUTPUT_ESD), 1);
        ASSERT_EQ(FSOUND_GetOutput(), OUTPUT_ESD) << "no sound server answered";
        ASSERT_EQ(FSOUND_SetDriver(0), 1);
        ASSERT_EQ(FSOUND_Init(kRate, 32, 0), 1) << FSOUND_GetError();
    }
};

// A unix socket that takes connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
    }
    ~SilentServer() { close(fd_); }
    std::string address() const { return "unix:" + path_; }

private:
    TempDir dir_;
    std::string path_ = dir_.file("native");
    int fd_ = -1;
};

// Where the numbering of Recorder's frames breaks in a recording. Silence
// between two frames is a gap (the sink ran dry); a frame that does not
// follow the one before was dropped, repeated or damaged.
struct Continuity {
    std::int64_t sounding = 0;       // frames from the first sounding one
    std::int64_t broken = -1;        // index of the first frame out of order; -1 none
    std::vector<std::int64_t> gaps;  // frame index where each gap ends
};

Continuity continuity(const std::vector<std::uint8_t>& bytes) {
    Continuity c;
    const std::size_t frames = bytes.size() / 4;
    std::int16_t previous = 0;
    bool inGap = false;
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t lr[2];
        std::memcpy(lr, &bytes[4 * i], 4);
        if (lr[0] == 0 && lr[1] == 0) {
            inGap = previous != 0;
            continue;
        }
        if (previous != 0) {
            const bool next = lr[0] == (previous == 30000 ? 1 : previous + 1) && lr[1] == -lr[0];
            if (!next) {
                c.broken = static_cast<std::int64_t>(i);
                return c;
            }
            if (inGap) c.gaps.push_back(static_cast<std::int64_t>(i));
        }
        if (previous == 0 && c.sounding == 0) c.sounding = static_cast<std::int64_t>(frames - i);
        inGap = false;
        previous = lr[0];
    }
    return c;
}

}  // namespace

TEST_F(PulseOutputTest, TheSinksAreTheDriversDefaultFirstByTheirDescriptions) {
    PulseServer server({"load-module module-null-sink sink_name=second sink_properties=device.description=Second",
                        "set-default-sink second"});
    ASSERT_TRUE(server.ready());
    for (const int code : {OUTPUT_DIRECTSOUND, OUTPUT_ESD}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(FSOUND_SetOutput(code), 1);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ESD);
        ASSERT_EQ(FSOUND_GetNumDrivers(), 2);
        EXPECT_STREQ(FSOUND_GetDriverName(0), "Second");
        EXPECT_STREQ(FSOUND_GetDriverName(1), "Null Output");
        EXPECT_EQ(FSOUND_GetDriverName(2), nullptr);
        EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    }
    // ALSA asked for by name goes to ALSA even with a server there.
    setenv("ALSA_CONFIG_PATH", alsaConfig("test.conf").c_str(), 1);
    ASSERT_EQ(FSOUND_SetOutput(OUTPUT_ALSA), 1);
    EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
}

TEST_F(PulseOutputTest, WithoutAServerThatAnswersTheChoiceFallsBackToAlsaInTime) {
    setenv("ALSA_CONFIG_PATH", alsaConfig("test.conf").c_str(), 1);
    SilentServer silent;
    const std::string addresses[] = {kNoServer, silent.address()};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        setenv("PULSE_SERVER", address.c_str(), 1);
        const auto start = Clock::now();
        ASSERT_EQ(FSOUND_SetOutput(OUTPUT_DIRECTSOUND), 1);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("no server at %s: fallback after %.0f ms\n", address.c_str(), 1000 * took);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
        EXPECT_LT(took, 5.0) << "the menu waited on a server that does not answer";
    }
    unsetenv("PULSE_SERVER");
}

TEST_F(PulseOutputTest, WithNeitherAServerNorAlsaTheServerOutputOffersNothing) {
    setenv("PULSE_SERVER", kNoServer, 1);
    TempDir dir;
    std::ofstream(dir.file("broken.conf")) << "pcm.broken {\n";  // PortAudio cannot start on this
    setenv("ALSA_CONFIG_PATH", dir.file("broken.conf").c_str(), 1);
    ASSERT_EQ(FSOUND_SetOutput(OUTPUT_ESD), 1);
    EXPECT_EQ(FSOUND_GetNumDrivers(), 0);
    EXPECT_EQ(FSOUND_GetDriverName(0), nullptr);
    EXPECT_EQ(FSOUND_Init(kRate, 32, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INIT);
    unsetenv("PULSE_SERVER");
}

TEST_F(PulseOutputTest, EveryFrameReachesTheSinkInOrderWhileTheLatencyGrows) {
    PulseServer server(kPlainSink);
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    const std::string heard = server.dir().file("heard.raw");
    Child monitor({"parec", "--raw", "-d", "plain.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                   "--latency-msec=1000", heard},
                  false);
    ASSERT_TRUE(monitor.running());

    Recorder r;
    r.dwell = 100ms;  // a slow renderer: the server runs dry until the latency covers it
    FSOUND_STREAM* s = r.play();
    // Until the sink has run dry and has played on for long enough after.
    ASSERT_TRUE(waitFor(
        [&] {
            FsoundStreamStats stats{};
            fsoundStreamStats(s, &stats);
            return stats.underflows > 0 && r.blocks.load() >= 32;
        },
        60.0))
        << "the sink never ran dry";
    FsoundStreamStats stats{};
    ASSERT_TRUE(fsoundStreamStats(s, &stats));
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    monitor.stop(SIGINT);

    const Continuity c = continuity(readFile(heard));
    std::printf("slow renderer: %d underflows, latency now %.0f ms; %.2f s heard with %zu gaps\n", stats.underflows,
                1000 * stats.outputLatency, c.sounding / double(kRate), c.gaps.size());
    EXPECT_EQ(r.badCalls.load(), 0);
    EXPECT_GT(stats.outputLatency, 0.1) << "the latency did not grow past the renderer's delay";
    EXPECT_EQ(c.broken, -1) << "a frame was dropped or repeated at frame " << c.broken << " of the recording";
    EXPECT_GT(c.sounding, 2 * kRate);
    EXPECT_LE(c.gaps.size(), static_cast<std::size_t>(stats.underflows));
}

TEST_F(PulseOutputTest, CloseMidBlockReturnsWhenNoCallbackRunsAndNoneFollows) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    Recorder r;
    r.dwell = 5ms;  // so that Close meets a callback in progress
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 2 && r.inside.load() == 1; }, 20.0));
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);
    EXPECT_EQ(r.inside.load(), 0);
    const int blocks = r.blocks.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(r.blocks.load(), blocks);
    EXPECT_EQ(r.badCalls.load(), 0);
    EXPECT_EQ(FSOUND_Stream_Close(s), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
}

TEST_F(PulseOutputTest, PlayOnASinkThatIsGoneFailsWithCode5AndNoNotice) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    ASSERT_EQ(Child({"pactl", "unload-module", "module-null-sink"}, false).wait(), 0);
    Recorder r;
    FSOUND_STREAM* s = FSOUND_Stream_Create(Recorder::render, kBlockBytes, kMode, kRate, &r);
    ASSERT_NE(s, nullptr);
    StderrCapture err;
    EXPECT_EQ(FSOUND_Stream_Play(0, s), -1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_PLAY);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    EXPECT_EQ(r.blocks.load(), 0);
    EXPECT_EQ(err.text(), "");
}

TEST_F(PulseOutputTest, AServerKilledWhilePlayingIsToldOnceAndEverythingStillCloses) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    initOnDefaultSink();
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 1; }, 20.0));

    StderrCapture err;
    server.kill();
    const bool told = waitFor([&] { return err.peek().find(kLost) != std::string::npos; }, 20.0);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    EXPECT_TRUE(told);
    EXPECT_EQ(err.text(), kLost);
    // And the next choice no longer finds it.
    setenv("ALSA_CONFIG_PATH", alsaConfig("test.conf").c_str(), 1);
    ASSERT_EQ(FSOUND_SetOutput(OUTPUT_DIRECTSOUND), 1);
    EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
}

namespace {

[[noreturn]] void exitWhilePlaying() {
    std::atexit(closeWindowAtExit);
    FSOUND_SetOutput(OUTPUT_ESD);
    if (FSOUND_GetOutput() != OUTPUT_ESD) _exit(7);
    if (!FSOUND_Init(kRate, 32, 0)) _exit(4);
    if (FSOUND_Stream_Play(0, FSOUND_Stream_Create(checkWindow, kBlockBytes, kMode, kRate, nullptr)) < 0) _exit(5);
    std::this_thread::sleep_for(100ms);
    std::exit(0);
}

}  // namespace

TEST(PulseExit, ExitStopsTheServerStreamBeforeEarlierExitHandlersRun) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    // The child is forked from this one-threaded process and plays on the
    // server started here.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(exitWhilePlaying(), ::testing::ExitedWithCode(0), "");
}
