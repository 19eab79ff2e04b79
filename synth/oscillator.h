// Oscillator: the voice and the four LFOs. One sample per tick from a phase
// accumulator that wraps every ten cycles, in one of five waveforms.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "numeric.h"
#include "random.h"
#include "relaxed.h"

enum : std::int32_t {
    WAVE_SINE = 1,
    WAVE_RAMP = 2,
    WAVE_RAMP_CENTRED = 3,
    WAVE_PULSE = 4,
    WAVE_SPIKES = 5,
};

// Fields are public and shared between threads without a lock. The main
// thread writes the base fields (freq, ampl, phase) and type; the audio
// thread writes the actual fields (aFreq, aAmpl, aPhase), pos and value.
class Oscillator {
public:
    SharedFloat value;   // sample of the latest tick
    SharedFloat pos;     // phase accumulator, cycles, wraps at 10.0
    SharedFloat phase;   // base phase offset, cycles
    SharedFloat ampl;    // base amplitude, plain factor
    SharedFloat freq;    // base frequency, Hz
    SharedFloat aPhase;  // phase offset used by tick
    SharedFloat aAmpl;   // amplitude used by tick
    SharedFloat aFreq;   // frequency used by tick, Hz
    SharedInt type;      // WAVE_SINE .. WAVE_SPIKES

    Oscillator(float amplitude, float frequency, std::int32_t waveform) noexcept;

    void tick() noexcept;
    float output() const noexcept { return value; }
    // The status line: base then actual frequency, amplitude and phase.
    void print() const;
    // For a renderer that wrote pos and value itself: the next still tick
    // computes its value again.
    void forgetShape() noexcept { last_.type = 0; }

private:
    // Phase, amplitude and waveform of the last tick, bit for bit. Every
    // waveform but spikes is a function of pos and these, so a tick that
    // leaves pos where it was (0 Hz) with the same shape keeps its value:
    // idle LFOs then cost next to nothing.
    struct Shape {
        std::uint32_t aPhase, aAmpl;
        std::int32_t type;
        bool operator==(const Shape&) const = default;
    };
    Shape last_{0, 0, 0};  // type 0: no tick yet
};

// One tick's steps, shared with the batched renderer.

// pos after a tick that adds step (aFreq / 44100.0) cycles, before the
// restart below: runs known to stay finite skip that.
[[gnu::always_inline]] inline float stepPos(float p0, double step) noexcept {
    const float p = static_cast<float>(static_cast<double>(p0) + step);
    return p > 10.0f ? static_cast<float>(static_cast<double>(p) - 10.0) : p;
}

// pos after a tick.
[[gnu::always_inline]] inline float nextPos(float p0, double step) noexcept {
    const float p = stepPos(p0, step);
    // A pitch beyond the float range would leave pos infinite or NaN for the
    // rest of the run; restarting the cycle lets the voice recover.
    return std::isfinite(p) ? p : 0.0f;
}

inline double phaseAngle(float p, float ph) noexcept {
    return (static_cast<double>(p) + static_cast<double>(ph)) * 6.2831853;
}

inline float sineValue(double x, float a) noexcept { return static_cast<float>(std::sin(x) * static_cast<double>(a)); }

inline float pulseValue(double x, float a) noexcept {
    const float s = static_cast<float>(std::sin(x));
    if (s > 0.5f) return a;
    if (s >= -0.5f) return 0.0f;
    return -a;  // also a NaN sine
}

inline float rampValue(float p, float a) noexcept {
    return static_cast<float>(static_cast<double>(p) * static_cast<double>(a));
}

inline float centredRampValue(float p, float a) noexcept {
    return static_cast<float>(static_cast<double>(p) * static_cast<double>(a) - 0.5);
}

// Whether a spikes tick draws at all.
inline bool spikesSound(float a) noexcept { return !(a == 0.0f || std::isnan(a)); }

// A hit is a draw r with r % d == 1.
inline std::int32_t spikesDivisor(float f) noexcept { return wrapAdd(truncToInt32(static_cast<double>(f) - 439.0), 1); }

// The height of a hit, from its second draw.
inline float spikesHeight(std::int32_t r2, float a) noexcept {
    const std::int32_t m = wrapAdd(truncToInt32(static_cast<double>(a) * 100.0), 111);
    // m is 0 only for amplitudes in (-1.12, -1.11]: the draw stands, the height is 0.
    return m != 0 ? static_cast<float>(r2 % m) : 0.0f;
}

// The sample for a height v (0 on a miss).
inline float spikesLevel(float v, float a) noexcept {
    return static_cast<float>((static_cast<double>(v) - 50.0 * static_cast<double>(a)) / 100.0);
}

// A sounding spikes tick: one draw, and a second on a hit.
inline float spikesValue(float f, float a) noexcept {
    float v = 0.0f;
    const std::int32_t r = nextRandom();
    const std::int32_t d = spikesDivisor(f);
    // d is 0 for aFreq in (437, 438]: counted as a miss rather than a division by zero.
    if (d != 0 && r % d == 1) v = spikesHeight(nextRandom(), a);
    return spikesLevel(v, a);
}

[[gnu::always_inline]] inline void Oscillator::tick() noexcept {
    const float p0 = pos, f = aFreq, ph = aPhase, a = aAmpl;
    const std::int32_t waveform = type;

    const float p = nextPos(p0, static_cast<double>(f) / 44100.0);
    pos = p;

    if (std::bit_cast<std::uint32_t>(p) != std::bit_cast<std::uint32_t>(p0) || waveform == WAVE_SPIKES) {
        last_.type = 0;  // moving, or drawing: the next still tick computes once
    } else {
        const Shape shape{std::bit_cast<std::uint32_t>(ph), std::bit_cast<std::uint32_t>(a), waveform};
        if (shape == last_) return;  // value stands
        last_ = shape;
    }

    switch (waveform) {
        case WAVE_SINE:
            value = sineValue(phaseAngle(p, ph), a);
            break;
        case WAVE_RAMP:
            value = rampValue(p, a);
            break;
        case WAVE_RAMP_CENTRED:
            value = centredRampValue(p, a);
            break;
        case WAVE_PULSE:
            value = pulseValue(phaseAngle(p, ph), a);
            break;
        case WAVE_SPIKES:
            value = spikesSound(a) ? spikesValue(f, a) : 0.0f;  // silent: the generator is left alone
            break;
        default:
            break;  // unknown codes keep the previous value
    }
}
