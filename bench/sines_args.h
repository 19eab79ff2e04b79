// Arguments for the sine kernels' benchmark and long check: x as the
// oscillator forms it, (pos + phase) * 6.2831853, and amplitudes of the kinds
// the patch passes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct SineArgs {
    std::vector<double> x;
    std::vector<float> a;
};

// pos stepping at pitch f from p, phase 1, a slowly moving level.
inline void appendPhaseRun(SineArgs& args, float f, float p, int frames, std::mt19937_64& rng) {
    std::uniform_real_distribution<float> level(0.0f, 0.5f);
    float a = level(rng);
    for (int i = 0; i < frames; ++i) {
        p = static_cast<float>(static_cast<double>(p) + static_cast<double>(f) / 44100.0);
        if (p > 10.0f) p = static_cast<float>(static_cast<double>(p) - 10.0);
        if (i % 256 == 0) a = level(rng);
        args.x.push_back((static_cast<double>(p) + 1.0) * 6.2831853);
        args.a.push_back(a);
    }
}

// Uniform pos in [-10, 10], phase 1 or in [0, 4], amplitude in [0, 4] or
// an envelope's [0, 0.5].
inline void appendUniform(SineArgs& args, int frames, std::mt19937_64& rng) {
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f), phase(0.0f, 4.0f), unit(0.0f, 1.0f);
    for (int i = 0; i < frames; ++i) {
        const std::uint64_t r = rng();
        const float ph = (r & 3) == 0 ? phase(rng) : 1.0f;
        const float a = (r & 4) ? 4.0f * unit(rng) : 0.5f * unit(rng);
        args.x.push_back((static_cast<double>(pos(rng)) + static_cast<double>(ph)) * 6.2831853);
        args.a.push_back(a);
    }
}
