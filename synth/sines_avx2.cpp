// The sine and pulse kernels on AVX2 with FMA, four lanes a block.
#if defined(__x86_64__)
#include <immintrin.h>

#include "sines_kernel.h"

namespace {
constexpr int W = 4;
unsigned bits(Vec<std::int64_t, W> m) noexcept { return static_cast<unsigned>(_mm256_movemask_pd((__m256d)m)); }
}  // namespace

int sineBatchAvx2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    return batch<W, sineLanes<W>, bits>(x, a, out, n, redo);
}

int pulseBatchAvx2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    return batch<W, pulseLanes<W>, bits>(x, a, out, n, redo);
}
#endif
