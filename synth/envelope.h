// Envelope: the voice's gate-driven level. A trigger starts a 100,000-frame
// attack up to 1.0, followed by a 1,000,000-frame decay down to 0.0; a
// release silences it at once. The level is halved at the end of every
// running tick, so it never exceeds 0.5.
//
// States (active, segment):
//   Idle      0, 0 or 3   tick does nothing
//   Attack    1, 0        counts, ramps up, then Decay ("Segment [0]")
//   Decay     1, 1        counts, ramps down, then Idle ("Segment [1]")
//   Released  1, 3        halves the level, until the next trigger
#pragma once

#include <array>
#include <cstdint>

#include "console_lines.h"
#include "numeric.h"
#include "realtime.h"
#include "relaxed.h"

struct EnvelopeSegment {
    float duration;  // thousands of frames
    float target;    // level set when the segment ends
};

enum : std::int32_t {
    SEGMENT_ATTACK = 0,
    SEGMENT_DECAY = 1,
    SEGMENT_RELEASED = 3,
};

// trigger and release run on the main thread, tick on the audio thread; the
// fields are shared without a lock and stored in a fixed order.
class Envelope {
public:
    SharedFloat elapsed;  // frames counted in the current segment, a whole number
    SharedInt segment;    // SEGMENT_ATTACK, SEGMENT_DECAY or SEGMENT_RELEASED
    SharedInt active;     // 1 while running
    SharedFloat level;    // output level, read by the renderer
    const std::array<EnvelopeSegment, 2> segments{{{100.0f, 1.0f}, {1000.0f, 0.0f}}};

    Envelope() noexcept;

    void trigger();  // prints "\nTRIG\n", restarts the attack
    void release();  // prints "UNTRIG\n", level 0.0
    void tick() noexcept { Run(*this).tick(); }

    // The per-block form: tick for a run of frames, with what it carries
    // from frame to frame held in registers. Each tick still reads active,
    // segment and elapsed and stores elapsed and level; where the main
    // thread wrote them (a trigger, a release), the values read take over.
    class Run {
    public:
        explicit Run(Envelope& e) noexcept : env_(e), elapsed_(e.elapsed), level_(e.level) {}
        void tick() noexcept;

    private:
        void endSegment(std::int32_t k) noexcept;  // rare: out of line, kept out of the loop
        Envelope& env_;
        float elapsed_, level_;
    };

private:
    // Segment k's length in frames; its ramp's level after e frames, before
    // the halving; its end, with the target, the message and the next
    // segment (or rest).
    double segmentLength(std::int32_t k) const noexcept { return static_cast<double>(segments[k].duration) * 1000.0; }
    float rampLevel(std::int32_t k, float e) const noexcept;
    void endSegment(std::int32_t k) noexcept;
};

inline void Envelope::Run::tick() noexcept {
    Envelope& env = env_;
    if (env.active != 1) return;
    const std::int32_t k = env.segment;  // read once: a release mid-tick never indexes with 3
    if (k < SEGMENT_RELEASED) {
        const float seen = env.elapsed;
        if (!sameBits(seen, elapsed_)) [[unlikely]]
            elapsed_ = seen;
        const float e = static_cast<float>(static_cast<double>(elapsed_) + 1.0);
        env.elapsed = elapsed_ = e;
        if (env.segmentLength(k) > static_cast<double>(e)) [[likely]]
            level_ = env.rampLevel(k, e);
        else
            endSegment(k);
    } else {
        level_ = env.level;
    }
    env.level = level_ = static_cast<float>(static_cast<double>(level_) / 2.0);
}

inline float Envelope::rampLevel(std::int32_t k, float e) const noexcept {
    const double target = segments[0].target;  // both ramps use the attack's target
    const double length = segmentLength(k);
    const float p = static_cast<float>(target * static_cast<double>(e));
    if (k == SEGMENT_ATTACK) return static_cast<float>(static_cast<double>(p) / length);
    return static_cast<float>(target - static_cast<double>(p) / length);
}

inline void Envelope::endSegment(std::int32_t k) noexcept {
    level = segments[k].target;
    elapsed = 0.0f;
    sayFromAudioThread("Segment [%d]\n", k);
    segment = k + 1;
    if (k + 1 > SEGMENT_DECAY) {
        level = 0.0f;
        active = 0;
        segment = SEGMENT_ATTACK;
    }
}
