// The batched renderer: the frames of renderStream computed a chunk at a
// time, so that a chunk's sines go through the vector kernels together.
#pragma once

#include <cstdint>

#include "realtime.h"

// Fills frames 16-bit stereo frames at out, exactly as frame-by-frame
// rendering would.
void renderBatches(unsigned char* out, int frames) noexcept KEYSYNTH_NONBLOCKING;

// r % d == 1 for a draw r of the spikes generator (0 to 32767), without a
// division: the divisor's reciprocal is worked out once, when it changes.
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
