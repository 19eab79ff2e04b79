// The spikes waveform: a draw from the generator each tick, and on a hit a
// second draw for its height. The per-tick form for Oscillator::tick, and
// the per-block form that serves a block's drawing voices frame by frame.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "numeric.h"
#include "random.h"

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

// A sounding spikes tick at frequency f, amplitude a.
inline float spikesValue(float f, float a) noexcept {
    float v = 0.0f;
    const std::int32_t r = nextRandom();
    const std::int32_t d = spikesDivisor(f);
    // d is 0 for aFreq in (437, 438]: counted as a miss rather than a division by zero.
    if (d != 0 && r % d == 1) v = spikesHeight(nextRandom(), a);
    return spikesLevel(v, a);
}

// r % d == 1 for a draw r (0 to 32767), without a division: the divisor's
// reciprocal is worked out once, when it changes.
class SpikeHit {
public:
    void use(std::int32_t d) noexcept {
        if (set_ && d == d_) return;
        set_ = true;
        d_ = d;
        // |d| as unsigned, so that INT32_MIN gives 2^31.
        divisor_ = d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
        // ceil(2^47 / |d|): for r < 2^15 the quotient r * magic >> 47 is
        // off from r / |d| by less than 2^-32 < 1 / |d|, so its floor is exact.
        magic_ = divisor_ != 0 ? ((std::uint64_t{1} << 47) + divisor_ - 1) / divisor_ : 0;
    }
    bool operator()(std::int32_t r) const noexcept {
        if (divisor_ == 0) return false;  // d == 0 counts as a miss
        const auto u = static_cast<std::uint32_t>(r);
        const auto q = static_cast<std::uint32_t>((std::uint64_t{u} * magic_) >> 47);
        return u - q * divisor_ == 1;  // r >= 0, so r % d is r mod |d|
    }

private:
    bool set_ = false;
    std::int32_t d_ = 0;
    std::uint32_t divisor_ = 0;
    std::uint64_t magic_ = 0;
};

// This thread's generator held in a register through a block, and put back
// at the end of the scope.
class SpikeDraws {
public:
    SpikeDraws() noexcept : state_(randomState) {}
    ~SpikeDraws() { randomState = state_; }
    SpikeDraws(const SpikeDraws&) = delete;
    SpikeDraws& operator=(const SpikeDraws&) = delete;
    std::int32_t next() noexcept { return randomFrom(state_); }

private:
    std::uint32_t state_;
};

// One drawing voice through a block: spikesValue with the divisor's test
// prepared once per frequency and the miss worked out once per amplitude.
class SpikeVoice {
public:
    void frequency(float f) noexcept {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        if (frequencySet_ && bits == frequencyBits_) return;
        frequencySet_ = true;
        frequencyBits_ = bits;
        hit_.use(spikesDivisor(f));
    }
    void amplitude(float a) noexcept {
        a_ = a;
        miss_ = spikesLevel(0.0f, a);
    }
    float draw(SpikeDraws& draws) const noexcept {
        if (!hit_(draws.next())) return miss_;
        return spikesLevel(spikesHeight(draws.next(), a_), a_);
    }

private:
    SpikeHit hit_;
    bool frequencySet_ = false;
    std::uint32_t frequencyBits_ = 0;
    float a_ = 0.0f, miss_ = 0.0f;
};
