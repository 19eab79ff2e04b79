// The one rule by which every output tells what its device did, over the
// three kinds of latency the outputs have: the sound server's from 40 ms,
// an ALSA plugin device's from 150 ms, both growing to the limit, and a JACK
// graph's, which is the graph's own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "stream_notices.h"
#include "stream_policy.h"
#include "test_support.h"

using namespace fsound_test;

namespace {

// What a device reports, in order: 'u' it ran dry (the output then grows
// the latency where it can, as each does), 'l' the sound lost, 'b' back,
// '.' the teller looks.
struct Device {
    std::atomic<std::int32_t> underflows{0};
    StreamLatency latency;
    StreamNotices notices{underflows, latency};

    std::string play(const std::string& events) {
        StderrCapture err;
        for (const char e : events) {
            if (e == 'u') {
                underflows.fetch_add(1);
                if (latency.grow()) latency.settled(latency.askedSeconds());
            }
            if (e == 'l') notices.lost();
            if (e == 'b') notices.back();
            if (e == '.') notices.look();
        }
        notices.look();
        return err.text();
    }
};

std::string ranDry(int n, const char* how, int ms) {
    return "keysynth: the sound ran dry (underflow " + std::to_string(n) + "); latency " + how + " " +
           std::to_string(ms) + " ms\n";
}

}  // namespace

TEST(StreamPolicy, EachRaiseIsToldThenAtTheLimitEachDoublingOfTheCount) {
    const struct Case {
        const char* output;
        double start;
        bool growable;
        std::string events;
        std::vector<std::string> told;
    } cases[] = {
        {"sound server",
         0.040,
         true,
         "u.u.u.u.u.u.u.u.u.",
         {ranDry(1, "raised to", 80), ranDry(2, "raised to", 160), ranDry(3, "raised to", 320),
          ranDry(4, "raised to", 400), ranDry(5, "at its limit of", 400)}},
        {"ALSA plugin device",
         0.150,
         true,
         "u.u.u.u.u.u.u.u.u.u.u.",
         {ranDry(1, "raised to", 300), ranDry(2, "raised to", 400), ranDry(3, "at its limit of", 400),
          ranDry(6, "at its limit of", 400)}},
        {"JACK graph",
         0.0058,
         false,
         "u.u.u.u.u.u.u.u.",
         {ranDry(1, "at its limit of", 6), ranDry(2, "at its limit of", 6), ranDry(4, "at its limit of", 6),
          ranDry(8, "at its limit of", 6)}},
        // Events that come between two looks are told as one line.
        {"JACK graph, a burst",
         0.0058,
         false,
         "uuu.u.u.u.",
         {ranDry(3, "at its limit of", 6), ranDry(6, "at its limit of", 6)}},
        {"sound server, a burst", 0.040, true, "uu.", {ranDry(2, "raised to", 160)}},
        // Losses and returns alternate, each told once.
        {"sound server, lost and back",
         0.040,
         true,
         "l.b.lb.l.",
         {"keysynth: sound lost (why)\n", "keysynth: sound back (because)\n", "keysynth: sound lost (why)\n",
          "keysynth: sound back (because)\n", "keysynth: sound lost (why)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Device d;
        d.latency.start(c.start, c.growable);
        ASSERT_TRUE(d.notices.start("why", "because"));
        d.notices.stop();  // the words stay; the teller's looks are the test's from here
        std::string expected;
        for (const std::string& line : c.told) expected += line;
        EXPECT_EQ(d.play(c.events), expected);
    }
}

// An output that grows its latency by reopening the device (PortAudio)
// counts the underflow on the device's thread and raises the latency later:
// in between, the line waits for the raise, and is never told as at the
// limit with the old latency.
TEST(StreamPolicy, AnUnderflowWhoseRaiseIsOnItsWayWaitsForIt) {
    Device d;
    d.latency.start(0.200, true);
    StderrCapture err;
    d.underflows.fetch_add(1);
    d.notices.look();  // counted, not yet raised
    d.latency.grow();
    d.notices.look();  // asked for, the device not reopened yet
    d.latency.settled(0.4006);
    d.notices.look();
    EXPECT_EQ(err.text(), ranDry(1, "raised to", 401));
}
