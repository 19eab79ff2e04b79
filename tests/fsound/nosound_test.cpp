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

    // The pacer's schedule, block n at origin + n blocks: the block asked for
    // least late fixes the origin, and each is as late as it came after its
    // time there (a busy machine may delay any of them, the first too).
    std::vector<double> offset;
    for (int i = 0; i < kBlocks; ++i)
        offset.push_back(std::chrono::duration<double>(r.at[i] - start).count() - i * kBlockSeconds);
    const double origin = *std::min_element(offset.begin(), offset.end());
    std::vector<double> late;
    for (const double o : offset) late.push_back(o - origin);
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    const double median = late[late.size() / 2];
    std::printf("no-sound pacing over %d blocks: the first asked for %.1f ms after the start, median %.1f ms late\n",
                kBlocks, 1000 * origin, 1000 * median);
    RecordProperty("median_late_ms", std::to_string(1000 * median));
    // The first block is asked for at once, not a block's length on.
    EXPECT_LT(origin, kBlockSeconds / 2);
    // Drift of 20 ms a block would put the median 120 ms late.
    EXPECT_LT(median, 0.010) << "the blocks fall behind their times";
}
