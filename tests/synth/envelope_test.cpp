/*
 * Checks the envelope tick by tick. A trigger starts an attack that ramps the level up over
 * 100,000 ticks, and a decay then brings it down over 1,000,000 more. The end of the decay leaves
 * the envelope inactive at level 0. Every tick while active halves the level it computes, so the
 * attack peaks at 0.5, and a release zeroes the level at once. The fixture captures stdout around
 * each test, so the TRIG, UNTRIG and Segment [n] lines can be compared once sayAudioLines has put
 * them out.
 */
#include "envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "console_lines.h"

namespace {

class EnvelopeTest : public testing::Test {
protected:
    Envelope env;
    void SetUp() override {
        sayAudioLines();  // what earlier tests' envelopes handed over is theirs
        testing::internal::CaptureStdout();
    }
    // The audio thread's lines come out later, from a thread that may wait.
    std::string printed() {
        sayAudioLines();
        return testing::internal::GetCapturedStdout();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) env.tick();
    }
};

// A default envelope is inactive in the attack segment, and ticks before any trigger change
// nothing and print nothing.
TEST_F(EnvelopeTest, UntriggeredDoesNothing) {
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.active, 0);
    EXPECT_EQ(env.segment, SEGMENT_ATTACK);
    EXPECT_EQ(env.elapsed, 0.0f);
    env.level = 0.25f;  // no halving while idle
    ticks(1000);
    EXPECT_EQ(env.level, 0.25f);
    EXPECT_EQ(printed(), "");
}

TEST_F(EnvelopeTest, WholeNote) {
    env.trigger();
    env.tick();
    EXPECT_EQ(env.elapsed, 1.0f);
    // The first attack step is 1/100000 computed in float, then halved in double and rounded back
    // to float.
    EXPECT_EQ(env.level, static_cast<float>(static_cast<double>(1.0f / 100000.0f) / 2.0));
    EXPECT_FLOAT_EQ(env.level, 0.000005f);

    float previous = env.level;
    for (int n = 2; n < 100000; ++n) {
        env.tick();
        ASSERT_GT(env.level, previous) << n;
        previous = env.level;
    }
    // At tick 99,999 the ramp stands at 0.99999, halved to 0.499995.
    EXPECT_FLOAT_EQ(env.level, 0.499995f);
    env.tick();  // 100,000: the attack ends
    // The 100,000th tick takes the attack's target, 1, halved to 0.5, and restarts elapsed for the
    // decay.
    EXPECT_EQ(env.level, 0.5f);
    EXPECT_EQ(env.segment, SEGMENT_DECAY);
    EXPECT_EQ(env.elapsed, 0.0f);
    env.tick();
    // The first decay step is 1 - 1/1e6, rounded to float before it is halved.
    EXPECT_EQ(env.level, static_cast<float>(static_cast<double>(static_cast<float>(1.0 - 1.0 / 1e6)) / 2.0));

    ticks(999998);
    // After 999,999 decay ticks the level is (1 - 0.999999) / 2.
    EXPECT_FLOAT_EQ(env.level, 0.0000005f);
    EXPECT_EQ(env.active, 1);
    env.tick();  // 1,000,000: the decay ends
    // The last decay tick returns to the attack segment, inactive at level 0, so the ten ticks
    // after it leave the level at 0.
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.active, 0);
    EXPECT_EQ(env.segment, SEGMENT_ATTACK);
    ticks(10);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(printed(), "\nTRIG\nSegment [0]\nSegment [1]\n");
}

TEST_F(EnvelopeTest, ReleaseSilencesUntilTheNextTrigger) {
    env.trigger();
    ticks(5000);
    env.release();
    // Release zeroes the level but leaves the envelope active in the released segment, whose ticks
    // only halve 0.
    EXPECT_EQ(env.level, 0.0f);
    ticks(1200000);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.active, 1);
    EXPECT_EQ(env.segment, SEGMENT_RELEASED);
    EXPECT_EQ(printed(), "\nTRIG\nUNTRIG\n");
}

TEST_F(EnvelopeTest, ReleasedLevelIsHalvedAway) {
    env.trigger();
    ticks(10);
    env.release();
    env.level = 0.5f;  // a ramp step that landed after the release
    env.tick();
    // A released envelope that is still active halves whatever level it holds on each tick.
    EXPECT_EQ(env.level, 0.25f);
    env.tick();
    EXPECT_EQ(env.level, 0.125f);
    printed();
}

// Release while idle only sets the segment. A trigger then restarts the attack, and 100,000 ticks
// later the level reaches its 0.5 peak.
TEST_F(EnvelopeTest, ReleaseWhileIdle) {
    env.release();
    EXPECT_EQ(env.segment, SEGMENT_RELEASED);
    ticks(100);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.active, 0);
    env.trigger();
    ticks(100000);
    EXPECT_EQ(env.level, 0.5f);
    EXPECT_EQ(printed(), "UNTRIG\n\nTRIG\nSegment [0]\n");
}

// A trigger resets elapsed and the segment but not the level. Each trigger prints its own TRIG,
// and the count restarts from the last one.
TEST_F(EnvelopeTest, RetriggerRestartsTheAttack) {
    env.trigger();
    ticks(100000 + 300000);  // well into the decay
    const float decaying = env.level;
    env.trigger();
    EXPECT_EQ(env.level, decaying);  // held until the next tick
    env.tick();
    EXPECT_FLOAT_EQ(env.level, 0.000005f);

    env.trigger();
    env.trigger();
    // These 99,999 ticks plus one more, counted from the last trigger, end the attack.
    ticks(99999);
    EXPECT_EQ(env.segment, SEGMENT_ATTACK);
    env.tick();
    EXPECT_EQ(env.segment, SEGMENT_DECAY);
    EXPECT_EQ(printed(), "\nTRIG\nSegment [0]\n\nTRIG\n\nTRIG\n\nTRIG\nSegment [0]\n");
}

}  // namespace
