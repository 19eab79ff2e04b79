// What every output promises, on each: no sound (output 0), ALSA's file
// device over null through PortAudio, JACK into a recorder's ports, and each
// sound server the build found:
// blocks in order, heard in order, and an end that leaves no callback behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fsound.h"
#include "stream_stats.h"
#include "test_support.h"

using namespace fsound_test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> outputsUnderTest() {
    std::vector<std::string> outputs = {"none", "alsa", "jack"};
    for (const std::string& server : soundServers()) outputs.push_back(server);
    return outputs;
}

std::string describe(const std::optional<Continuity>& c) {
    if (!c) return "nothing heard";
    return std::to_string(c->inOrder) + " frames heard in order from frame " + std::to_string(c->first) + ", " +
           std::to_string(c->gaps.size()) + " gaps, broken at " + std::to_string(c->broken);
}

FsoundStreamStats statsOf(FSOUND_STREAM* s) {
    FsoundStreamStats stats{};
    EXPECT_TRUE(fsoundStreamStats(s, &stats));
    return stats;
}

class OutputContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (onJack()) {
            jack_ = std::make_unique<JackServer>();
            ASSERT_TRUE(jack_->ready()) << "no JACK server";
        }
        if (!onServer()) return;
        server_ = std::make_unique<SoundServer>(GetParam(), std::vector<std::string>{}, kPlainSink);
        ASSERT_TRUE(server_->ready()) << "no " << GetParam() << " server";
    }
    void TearDown() override {
        FSOUND_Close();
        monitor_ = ChildProcess();  // before the server
    }

    bool onJack() const { return GetParam() == "jack"; }
    bool onServer() const { return GetParam() != "none" && GetParam() != "alsa" && !onJack(); }
    // Frames the device has taken once it surely plays: a fresh null sink
    // takes no more than its buffer for up to two seconds.
    std::int64_t playingFrames() const { return onServer() ? kRate / 2 : GetParam() == "none" ? 0 : 1; }

    // The output chosen and initialised; from here on, what its device plays
    // is heard where it can be: ALSA's capture file, a server's sink monitor.
    void init() {
        if (onJack()) {
            monitor_ = recordJack(capture_);
            ASSERT_TRUE(monitor_.waitForLine("ready", 20.0)) << "the JACK recorder did not start";
        }
        const char* failed = initOutput(GetParam(), capture_);
        ASSERT_EQ(failed, nullptr) << failed << " failed with error " << FSOUND_GetError();
        if (onJack()) {
            ASSERT_GE(driverNamed(kJackRecorderPair), 0) << "the recorder's ports are not among the drivers";
        }
        if (onServer()) {
            monitor_ = recordMonitor(capture_);
            ASSERT_TRUE(monitor_.running());
        }
    }

    // What the device has played so far; nothing for output 0.
    std::optional<Continuity> heard() const {
        if (GetParam() == "none") return std::nullopt;
        return continuity(readFile(capture_), onJack() ? 256 : 0);  // the JACK servers' period
    }

    // Until the device has played the stream up to frame `frames` (the
    // recording starts within the stream's first 30000 frames).
    bool heardUpTo(std::int64_t frames) const {
        return waitFor(
            [&] {
                const auto c = heard();
                return !c || c->broken >= 0 || lastHeard(*c) >= frames;
            },
            20.0);
    }
    static std::int64_t lastHeard(const Continuity& c) { return c.first - 1 + c.inOrder + c.skipped; }

    std::unique_ptr<JackServer> jack_;
    std::unique_ptr<SoundServer> server_;
    TempDir dir_;
    std::string capture_ = dir_.file("heard.raw");
    ChildProcess monitor_;
};

INSTANTIATE_TEST_SUITE_P(On, OutputContract, ::testing::ValuesIn(outputsUnderTest()), serverName);

}  // namespace

// A stream that ends itself: its callback is asked for each block once, in
// order, never after it said stop, and the device plays every frame of
// them, each once and in order up to the last, with no gap but where the
// device ran dry.
TEST_P(OutputContract, TheDevicePlaysEveryBlockInOrderAndNoneAfterTheStreamEnds) {
    constexpr int kBlocks = 12;
    constexpr std::int64_t kFrames = std::int64_t{kBlocks} * (kBlockBytes / 4);
    init();
    Recorder r;
    r.stopAfter = kBlocks;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() == kBlocks; }, 20.0));
    // A JACK graph that misses its last periods at an xrun passes them on
    // not at all, and no later period shows what was skipped.
    const auto mayLoseAtTheEnd = [&](int underflows) { return onJack() && underflows > 0 ? 2 * 256 : 0; };
    ASSERT_TRUE(heardUpTo(kFrames) || heardUpTo(kFrames - mayLoseAtTheEnd(statsOf(s).underflows)))
        << "the device did not play the blocks: " << describe(heard()) << "; " << statsOf(s).deviceFrames
        << " frames handed to the device, " << statsOf(s).underflows << " underflows";
    EXPECT_FALSE(waitFor([&] { return r.blocks.load() > kBlocks; }, 2.5 * kBlockSeconds))
        << "a block was asked for after the stream ended";
    EXPECT_EQ(FSOUND_Stream_Play(0, s), 0);  // playing already; nothing restarts
    const FsoundStreamStats stats = statsOf(s);
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);
    EXPECT_EQ(r.blocks.load(), kBlocks);
    EXPECT_EQ(r.badCalls.load(), 0);

    const auto c = heard();
    if (!c) return;
    const int missed = server_ ? server_->missedCycles() : 0;
    std::printf(
        "%s: %lld frames heard in order from frame %lld, %zu gaps, %d underflows, %d cycles missed by the "
        "server\n",
        GetParam().c_str(), static_cast<long long>(c->inOrder), static_cast<long long>(c->first), c->gaps.size(),
        stats.underflows, missed);
    EXPECT_EQ(c->broken, -1) << "a frame was dropped or repeated at frame " << c->broken << " of the recording";
    EXPECT_LE(lastHeard(*c), kFrames);
    EXPECT_GE(lastHeard(*c), kFrames - mayLoseAtTheEnd(stats.underflows));
    EXPECT_LE(c->gaps.size(), static_cast<std::size_t>(stats.underflows + missed));
    EXPECT_LE(c->replaced, missed) << "frames lost that the server did not lose";
    // A sink's monitor may miss the sink's first moments; ALSA's file
    // device keeps every frame from the first, and so does a JACK graph but
    // for whole periods at an xrun.
    if (onJack() && stats.underflows > 0) {
        EXPECT_EQ((c->first - 1) % 256, 0);
    } else if (!onServer()) {
        EXPECT_EQ(c->first, 1);
    }
}

// Close while a callback is under way: it returns once that callback has,
// and none follows. What the device played is the blocks handed out, in
// order, up to where it stopped.
TEST_P(OutputContract, CloseMidCallbackReturnsWhenNoCallbackRunsAndNoneFollows) {
    init();
    Recorder r;
    r.dwell = 20ms;  // so that Close meets a callback in progress
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 2 && r.inside.load() == 1; }, 20.0));
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);
    EXPECT_EQ(r.inside.load(), 0);
    const int blocks = r.blocks.load();
    EXPECT_FALSE(waitFor([&] { return r.blocks.load() != blocks; }, 2.5 * kBlockSeconds))
        << "a callback came after Close";
    EXPECT_EQ(r.badCalls.load(), 0);
    EXPECT_EQ(FSOUND_Stream_Close(s), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);

    // A JACK graph that misses periods (here: every block's callback takes
    // 20 ms) may pass a period on twice or not at all.
    const auto c = heard();
    if (!c || onJack()) return;
    EXPECT_EQ(c->broken, -1) << "a frame was dropped or repeated at frame " << c->broken << " of the recording";
    if (server_) {
        EXPECT_LE(c->replaced, server_->missedCycles()) << "frames lost that the server did not lose";
    }
    EXPECT_LE(c->inOrder, std::int64_t{blocks} * (kBlockBytes / 4));
    // ALSA's file device keeps everything handed out: all blocks but the
    // last, which may have been cut short when the device stopped.
    if (GetParam() == "alsa") {
        EXPECT_EQ(c->first, 1);
        EXPECT_GE(c->inOrder, std::int64_t{blocks - 1} * (kBlockBytes / 4));
    }
}

// What the device holds may play out, but never for longer than its
// latency: the program quits at once.
TEST_P(OutputContract, CloseWaitsForNoMoreThanTheLatency) {
    init();
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= 1 && statsOf(s).deviceFrames >= playingFrames(); }, 20.0))
        << "the device never started";
    // The latency now, which a busy machine may have made grow: a server's
    // buffer and its sink's, a device's, a graph's.
    const double latency = statsOf(s).outputLatency;
    const auto start = Clock::now();
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: closed in %.0f ms at %.0f ms of latency\n", GetParam().c_str(), 1000 * took, 1000 * latency);
    EXPECT_LT(took, latency + 0.25);
}

namespace {

[[noreturn]] void exitWhilePlaying(const std::string& output) {
    std::atexit(closeWindowAtExit);
    if (initOutput(output)) _exit(4);
    if (FSOUND_Stream_Play(0, FSOUND_Stream_Create(checkWindow, kBlockBytes, kMode, kRate, nullptr)) < 0) _exit(5);
    if (!waitFor([] { return windowChecks.load() > 0; }, 20.0)) _exit(6);
    std::exit(0);
}

}  // namespace

TEST_P(OutputContract, ExitWhilePlayingStopsTheStreamBeforeEarlierExitHandlersRun) {
    // The child runs this test afresh, its own server included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhilePlaying(GetParam()), ::testing::ExitedWithCode(0), "");
}
