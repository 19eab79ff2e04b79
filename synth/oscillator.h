// Oscillator: the voice and the four LFOs. One sample per tick from a phase
// accumulator that wraps every ten cycles, in one of five waveforms; tick is
// the per-frame form, advance and render the per-block forms of its steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "accurate_math.h"
#include "relaxed.h"
#include "sines.h"
#include "spikes.h"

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

    // The per-block forms, for a renderer that runs n ticks at once.
    // Positions after each of n ticks from p, by step(i) cycles at tick i;
    // returns the last.
    template <typename Step>
    static float advance(float p, Step step, float* pos, int n) noexcept;
    // Samples of a waveform that does not draw at positions pos[i], phases
    // phase(i) and amplitudes ampl[i]; angle is room for n angles. Unknown
    // codes keep `previous`.
    template <typename Phase>
    static void render(std::int32_t type, const float* pos, Phase phase, const float* ampl, float previous, float* out,
                       double* angle, int n) noexcept;
};

// One tick's steps, shared by both forms.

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

inline float sineValue(double x, float a) noexcept { return static_cast<float>(engineSin(x) * static_cast<double>(a)); }

inline float pulseValue(double x, float a) noexcept {
    const float s = static_cast<float>(engineSin(x));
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

// A tick's sample for a waveform that does not draw; unknown codes keep
// the previous one.
inline float waveValue(std::int32_t type, float p, float ph, float a, float previous) noexcept {
    switch (type) {
        case WAVE_SINE:
            return sineValue(phaseAngle(p, ph), a);
        case WAVE_RAMP:
            return rampValue(p, a);
        case WAVE_RAMP_CENTRED:
            return centredRampValue(p, a);
        case WAVE_PULSE:
            return pulseValue(phaseAngle(p, ph), a);
        default:
            return previous;
    }
}

inline void Oscillator::tick() noexcept {
    const float f = aFreq, a = aAmpl;
    const std::int32_t waveform = type;
    const float p = nextPos(pos, static_cast<double>(f) / 44100.0);
    pos = p;
    if (waveform == WAVE_SPIKES)
        value = spikesSound(a) ? spikesValue(f, a) : 0.0f;  // silent: the generator is left alone
    else
        value = waveValue(waveform, p, aPhase, a, value);
}

template <typename Step>
float Oscillator::advance(float p, Step step, float* pos, int n) noexcept {
    const float p0 = p;
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        pos[i] = p = stepPos(p, step(i));
        finite = finite & std::isfinite(p);
    }
    if (finite) [[likely]]
        return p;
    // Only absurd pitches leave the float range: done again with the restart.
    p = p0;
    for (int i = 0; i < n; ++i) pos[i] = p = nextPos(p, step(i));
    return p;
}

template <typename Phase>
void Oscillator::render(std::int32_t type, const float* pos, Phase phase, const float* ampl, float previous, float* out,
                        double* angle, int n) noexcept {
    switch (type) {
        case WAVE_SINE:
        case WAVE_PULSE:
            for (int i = 0; i < n; ++i) angle[i] = phaseAngle(pos[i], phase(i));
            if (type == WAVE_SINE)
                sineTimes(angle, ampl, out, n);
            else
                pulseTimes(angle, ampl, out, n);
            break;
        case WAVE_RAMP:
            for (int i = 0; i < n; ++i) out[i] = rampValue(pos[i], ampl[i]);
            break;
        case WAVE_RAMP_CENTRED:
            for (int i = 0; i < n; ++i) out[i] = centredRampValue(pos[i], ampl[i]);
            break;
        default:
            std::fill_n(out, n, previous);
            break;
    }
}
