// The sines of a chunk of frames, for now a plain loop of std::sin, which
// the vector kernels will replace.
#pragma once
#include <cmath>
constexpr int SINE_BATCH_MAX = 256;
enum class SineKernel { Scalar, Sse2, Avx2, Avx512 };
inline int sineTimes(const double* x, const float* a, float* out, int n) noexcept {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(std::sin(x[i]) * static_cast<double>(a[i]));
    return 0;
}
inline int pulseTimes(const double* x, const float* a, float* out, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        const float s = static_cast<float>(std::sin(x[i]));
        out[i] = s > 0.5f ? a[i] : s >= -0.5f ? 0.0f : -a[i];
    }
    return 0;
}
inline SineKernel sineKernel() noexcept { return SineKernel::Sse2; }
inline bool useSineKernel(SineKernel) noexcept { return true; }
inline const char* sineKernelName(SineKernel) noexcept { return "stub"; }
