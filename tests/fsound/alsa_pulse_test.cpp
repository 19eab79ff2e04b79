// ALSA's pulse device against a private sound server's null sink (PulseAudio,
// PipeWire) that nothing
// else drives, with ALSA's file plugin in front keeping every frame handed
// to the device: a steady stream keeps real time, an underflow reopens the
// device with a larger buffer and loses or repeats no frame, and a server
// killed while the stream plays is told once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fsound.h"
#include "stream_stats.h"
#include "test_support.h"

using namespace fsound_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLost = "keysynth: sound lost (the device stopped)";

// Frames the device has taken, and when: the time is known to within a
// millisecond of the file's size, even on a machine that preempts us.
struct Sample {
    std::int64_t frames;
    Clock::time_point at;
};

class PulsePlugin : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ready()) << "no " << GetParam() << " server";
        initOnCaptureDevice("pulse.conf", capture_);
    }
    void TearDown() override { FSOUND_Close(); }

    // The file plugin writes to a new file each time the device is opened
    // (by the device scan, the format check, the stream, a reopened stream):
    // the name given, then with .0001, .0002 and so on appended.
    std::vector<std::string> captureFiles() const {
        std::vector<std::string> files;
        for (int i = 0;; ++i) {
            char suffix[16] = "";
            if (i > 0) std::snprintf(suffix, sizeof suffix, ".%04d", i);
            if (!std::filesystem::exists(capture_ + suffix)) return files;
            files.push_back(capture_ + suffix);
        }
    }

    std::int64_t captured() const {
        std::int64_t bytes = 0;
        for (const std::string& file : captureFiles()) {
            std::error_code gone;
            const auto size = std::filesystem::file_size(file, gone);
            if (!gone) bytes += static_cast<std::int64_t>(size);
        }
        return bytes / 4;
    }

    Sample sample() const {
        for (;;) {
            const auto before = Clock::now();
            const std::int64_t frames = captured();
            const auto after = Clock::now();
            if (after - before < 1ms) return {frames, before + (after - before) / 2};
        }
    }

    // A fresh null sink takes up to about two seconds to start consuming;
    // until then the device takes no more than its buffer holds.
    bool sinkStarted() const {
        return waitFor([&] { return captured() > kRate / 2; }, 20.0);
    }

    // The captured frames without silence (the device's own, before the
    // first block and where it was reopened) must be Recorder's frames from
    // the first on, each once and in order: how many there are, or -1.
    std::int64_t framesInOrder() const {
        std::vector<std::uint8_t> bytes;
        for (const std::string& file : captureFiles()) {
            const auto part = readFile(file);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        std::int64_t next = 0;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::int16_t got[2], want[2];
            std::memcpy(got, &bytes[i], 4);
            if (got[0] == 0 && got[1] == 0) continue;
            Recorder::frame(next, want);
            if (got[0] != want[0] || got[1] != want[1]) {
                ADD_FAILURE() << "frame " << next << " of the stream is out of place at byte " << i;
                return -1;
            }
            ++next;
        }
        return next;
    }

    SoundServer server_{GetParam()};
    TempDir dir_;
    std::string capture_ = dir_.file("played.raw");
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(On, PulsePlugin, ::testing::ValuesIn(soundServers()), serverName);

TEST_P(PulsePlugin, ASteadyStreamKeepsRealTimeWithNothingElseDrivingTheSink) {
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(sinkStarted()) << "the sink never started";

    // From here the sink's pace alone decides how fast the device takes
    // frames. Measured over a long span, from samples that know their time.
    const Sample first = sample();
    FsoundStreamStats before{};
    ASSERT_TRUE(fsoundStreamStats(s, &before));
    std::this_thread::sleep_until(first.at + 10s);
    const Sample last = sample();
    FsoundStreamStats after{};
    ASSERT_TRUE(fsoundStreamStats(s, &after));
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);

    const double span = std::chrono::duration<double>(last.at - first.at).count();
    const double delivered = (last.frames - first.frames) / (span * kRate);
    const double callbacks = (after.deviceCallbacks - before.deviceCallbacks) / span;
    // Graph cycles that PipeWire's server says it missed for the stream.
    const int missed = server_.missedCycles(std::string("ALSA plug-in [") + program_invocation_short_name + "]");
    std::printf(
        "pulse plugin: %.4f of real time over %.2f s; output latency %.1f ms, %.1f callbacks/s of %d..%d "
        "frames, %d underflows, %d cycles missed by the server\n",
        delivered, span, 1000 * after.outputLatency, callbacks, after.minDeviceFrames, after.maxDeviceFrames,
        after.underflows, missed);
    RecordProperty("delivered_of_real_time", std::to_string(delivered));
    RecordProperty("output_latency_ms", std::to_string(1000 * after.outputLatency));

    // Real time but for the device's underflows, each told: a busy machine
    // may cause one, and the device is reopened with a larger buffer, which
    // costs that buffer and the reopening (a new connection to the server:
    // seen to take 0.45 s on a loaded machine).
    const double told = (after.underflows - before.underflows) * (after.outputLatency + 0.5) / span;
    // PipeWire's server, its own thread late on a loaded machine, plays
    // graph cycles (at most kPipeWireCycle frames each) as silence and tells
    // no client: those its log says it missed, and one more in the span that
    // it does not say, as the sound tests see. Shorter cycles, which a
    // smaller buffer would ask for, lose more.
    const double serversOwn =
        GetParam() == std::string("pipewire") ? (1 + missed) * double{kPipeWireCycle} / kRate / span : 0.0;
    EXPECT_GE(delivered, 0.995 - told - serversOwn) << "the device ran dry without a word";
    // Nor faster than the sink plays: at most a device buffer ahead.
    EXPECT_LE(delivered, 1 + (after.outputLatency + 0.05) / span);
    // It starts below a block; an underflow may double it past one.
    EXPECT_LT(before.outputLatency, kBlockSeconds) << "the device holds more than a block";
    EXPECT_EQ(r.badCalls.load(), 0);
    // All handed over in order, bar part of the last block when closed.
    EXPECT_GE(framesInOrder(), std::int64_t{r.blocks.load() - 1} * (kBlockBytes / 4));
}

TEST_P(PulsePlugin, AnUnderflowReopensTheDeviceWithTwiceTheBufferAndNoFrameLostOrRepeated) {
    // PipeWire's server does not tell ALSA's pulse plugin that it ran dry:
    // the device plays on from where it was, and there is nothing to grow.
    const bool told = GetParam() == "pulseaudio";
    Recorder r;
    r.stallAt = 4;  // one render that outlasts the device's buffer many times
    r.stall = 1000ms;
    StderrCapture err;
    FSOUND_STREAM* s = r.play();
    FsoundStreamStats first{};
    ASSERT_TRUE(fsoundStreamStats(s, &first));
    // Until the device has run dry and the stream has played on well after.
    FsoundStreamStats stats{};
    ASSERT_TRUE(waitFor(
        [&] {
            fsoundStreamStats(s, &stats);
            return (stats.underflows > 0 || !told) && r.blocks.load() >= 12;
        },
        60.0))
        << "the device never said it ran dry (" << r.blocks.load() << " blocks)";
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);
    const std::string notices = err.text();
    std::printf("after %d underflows: output latency %.1f ms, first %.1f ms\n", stats.underflows,
                1000 * stats.outputLatency, 1000 * first.outputLatency);

    EXPECT_EQ(r.badCalls.load(), 0);
    EXPECT_GE(framesInOrder(), std::int64_t{r.blocks.load() - 1} * (kBlockBytes / 4));
    if (!told) return;
    EXPECT_NEAR(stats.outputLatency, 2 * first.outputLatency, 0.1 * first.outputLatency);
    char notice[100];
    std::snprintf(notice, sizeof notice, "keysynth: the sound ran dry (underflow 1); latency raised to %.0f ms\n",
                  1000 * stats.outputLatency);
    EXPECT_EQ(notices, notice);
}

// Stall after stall, the latency doubles to its limit, and from there the
// device's underflows are still told: the first at once, then at each
// doubling of the count.
TEST_P(PulsePlugin, UnderflowsAtTheLatencysLimitAreToldToo) {
    if (GetParam() != "pulseaudio") GTEST_SKIP() << "PipeWire's server does not tell ALSA's pulse plugin";
    Recorder r;
    r.stallAt = 4;
    r.stallEvery = 3;
    r.stall = 1000ms;
    StderrCapture err;
    FSOUND_STREAM* s = r.play();
    const char* atLimit = "; latency at its limit of ";
    ASSERT_TRUE(waitFor([&] { return err.peek().find(atLimit) != std::string::npos; }, 60.0)) << err.peek();
    FsoundStreamStats stats{};
    ASSERT_TRUE(fsoundStreamStats(s, &stats));
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);
    const std::string notices = err.text();
    std::printf("%s", notices.c_str());
    std::istringstream lines(notices);
    std::vector<std::string> told;
    for (std::string line; std::getline(lines, line);) told.push_back(line);
    ASSERT_GE(told.size(), 3u) << notices;
    // From 150 ms: raised twice, then at the limit.
    EXPECT_NE(told[0].find("(underflow 1); latency raised to "), std::string::npos) << notices;
    EXPECT_NE(told[1].find("(underflow 2); latency raised to "), std::string::npos) << notices;
    EXPECT_NE(told[2].find("(underflow 3)" + std::string(atLimit)), std::string::npos) << notices;
    EXPECT_NEAR(stats.outputLatency, 0.4, 0.05);
    EXPECT_GE(framesInOrder(), std::int64_t{r.blocks.load() - 1} * (kBlockBytes / 4));
}

TEST_P(PulsePlugin, AServerKilledWhilePlayingIsToldOnceAndCloseStillWorks) {
    Recorder r;
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(sinkStarted()) << "the sink never started";

    StderrCapture err;
    server_.kill();
    const bool told = waitFor([&] { return err.peek().find(kLost) != std::string::npos; }, 20.0);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    const std::string text = err.text();
    EXPECT_TRUE(told);

    // Our line once; anything else can only be PortAudio's own complaints.
    std::istringstream lines(text);
    int ours = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == kLost)
            ++ours;
        else
            EXPECT_EQ(line.rfind("Expression '", 0), 0u) << line;
    }
    EXPECT_EQ(ours, 1) << text;
}
