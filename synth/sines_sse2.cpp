// The sine and pulse kernels on SSE2, two lanes a block; the baseline of every x86-64 processor.
#if defined(__x86_64__)
#include <immintrin.h>

#include "sines_kernel.h"

namespace {
constexpr int W = 2;
unsigned bits(Vec<std::int64_t, W> m) noexcept { return static_cast<unsigned>(_mm_movemask_pd((__m128d)m)); }
}  // namespace

int sineBatchSse2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    return batch<W, sineLanes<W>, bits>(x, a, out, n, redo);
}

int pulseBatchSse2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    return batch<W, pulseLanes<W>, bits>(x, a, out, n, redo);
}
#endif
