// A real ALSA device through PortAudio: the test configuration's "capture"
// PCM over a null PCM takes each block in slices of the device's period;
// what it shares with every output is in output_test.
#include <gtest/gtest.h>

#include <cstdio>

#include "fsound.h"
#include "stream_stats.h"
#include "test_support.h"

using namespace fsound_test;

TEST(AlsaCapture, TheDeviceIsHandedSlicesOfEachBlockNotWholeBlocks) {
    TempDir dir;
    initOnCaptureDevice("test.conf", dir.file("played.raw"));
    Recorder r;
    r.stopAfter = 4;  // the null PCM has no pace of its own: the stream ends itself
    FSOUND_STREAM* s = r.play();
    FsoundStreamStats stats{};
    ASSERT_TRUE(waitFor(
        [&] {
            fsoundStreamStats(s, &stats);
            return stats.deviceFrames >= 4 * (kBlockBytes / 4);
        },
        10.0));
    ASSERT_EQ(FSOUND_Stream_Close(s), 1);
    FSOUND_Close();
    std::printf("ALSA capture: %d..%d frames per device callback, output latency %.1f ms\n", stats.minDeviceFrames,
                stats.maxDeviceFrames, 1000 * stats.outputLatency);
    EXPECT_LT(stats.maxDeviceFrames, 8192) << "the device was handed whole blocks, not small buffers";
}
