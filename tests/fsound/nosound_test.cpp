// Output 0's pacing thread calls the callback at the stream's real pace;
// what it shares with every output is in output_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fsound.h"
#include "test_support.h"

using namespace fsound_test;
using namespace std::chrono_literals;

namespace {

class NoSound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FSOUND_SetOutput(OUTPUT_NOSOUND), 1);
        ASSERT_EQ(FSOUND_Init(kRate, 32, 0), 1);
    }
    void TearDown() override { FSOUND_Close(); }
};

}  // namespace

// Each block is due a block's length after the one before, reckoned from the
// first: a renderer that takes its time, or a thread woken late now and
// then on a busy machine, delays one block, never the ones after it. A pacer
// that waited a block's length after each call would fall behind by the
// renderer's time at every block.
TEST_F(NoSound, BlocksComeAtTheStreamsPaceWithoutDrift) {
    constexpr int kBlocks = 13;
    Recorder r;
    r.dwell = 20ms;
    const auto start = Clock::now();
    FSOUND_STREAM* s = r.play();
    ASSERT_TRUE(waitFor([&] { return r.blocks.load() >= kBlocks; }, 10.0));
    FSOUND_Stream_Close(s);
    EXPECT_EQ(r.badCalls.load(), 0);

    // The first block is asked for at once.
    EXPECT_LT(std::chrono::duration<double>(r.at[0] - start).count(), kBlockSeconds);
    std::vector<double> late;
    for (int i = 1; i < kBlocks; ++i) late.push_back(r.secondsBetween(0, i) - i * kBlockSeconds);
    const double earliest = *std::min_element(late.begin(), late.end());
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    const double median = late[late.size() / 2];
    std::printf("no-sound pacing over %d blocks: median %.1f ms late, earliest %+.1f ms\n", kBlocks, 1000 * median,
                1000 * earliest);
    RecordProperty("median_late_ms", std::to_string(1000 * median));
    EXPECT_GT(earliest, -0.002) << "a block was asked for before its time";
    // Drift of 20 ms a block would put the median 120 ms late.
    EXPECT_LT(median, 0.010) << "the blocks fall behind their times";
}
