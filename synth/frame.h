// A frame's steps between the oscillators: the note's pitch, the routes'
// scaling and the 16-bit frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric.h"
#include "renderer.h"
#include "thread_word.h"

#ifdef _WIN32
// The note in the low half, the pitch's bits in the high; zero bits, never
// a note's pitch but where it underflows, mean none yet.
inline ThreadWord pitchCacheWord;
#endif

// The pitch of the last note seen on this thread: the note rarely changes
// between frames, and pow costs as much as the rest of the frame.
inline float cachedPitch(std::int32_t n) noexcept {
#ifdef _WIN32
    const std::uint64_t word = pitchCacheWord.get();
    std::uint32_t bits = static_cast<std::uint32_t>(word >> 32);
    float pitch;
    if (bits != 0 && static_cast<std::int32_t>(static_cast<std::uint32_t>(word)) == n) {
        std::memcpy(&pitch, &bits, sizeof pitch);
        return pitch;
    }
    pitch = notePitch(n);
    std::memcpy(&bits, &pitch, sizeof bits);
    pitchCacheWord.set(std::uint64_t{bits} << 32 | static_cast<std::uint32_t>(n));
    return pitch;
#else
    struct PitchCache {
        bool valid = false;
        std::int32_t note = 0;
        float pitch = 0.0f;
    };
    thread_local PitchCache cache;
    if (!cache.valid || n != cache.note) cache = {true, n, notePitch(n)};
    return cache.pitch;
#endif
}

// A route is on when its LFO's amplitude and frequency are both non-zero;
// NaN counts as zero (|x| > 0 is false for both).
inline bool routeOn(float ampl, float freq) noexcept { return std::fabs(ampl) > 0.0f && std::fabs(freq) > 0.0f; }

// x scaled by (1 + by), rounded once.
inline float scaled(float x, float by) noexcept {
    return static_cast<float>(static_cast<double>(x) + static_cast<double>(by) * static_cast<double>(x));
}

// osc1's output to the frame's sample: t = output × SAMPLE_SCALE, then
// s = t × (1 + level), both rounded to float.
inline float frameSample(float output, float level) noexcept {
    const float t = static_cast<float>(static_cast<double>(output) * SAMPLE_SCALE);
    return static_cast<float>(static_cast<double>(t) * static_cast<double>(level) + static_cast<double>(t));
}

// The frame: the sample's 16 bits left and right, little-endian.
inline void writeFrame(unsigned char* out, float output, float level) noexcept {
    const auto v = static_cast<std::uint16_t>(sampleFromFloat(frameSample(output, level)));
    out[0] = out[2] = static_cast<unsigned char>(v & 0xFF);
    out[1] = out[3] = static_cast<unsigned char>(v >> 8);
}
