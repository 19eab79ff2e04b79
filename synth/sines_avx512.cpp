// The sine and pulse kernels on AVX-512 (F, DQ, VL), eight lanes a block.
#if defined(__x86_64__)
#include <immintrin.h>

#include "sines_kernel.h"

namespace {
constexpr int W = 8;
unsigned bits(Vec<std::int64_t, W> m) noexcept { return _mm512_test_epi64_mask((__m512i)m, (__m512i)m); }
}  // namespace

int sineBatchAvx512(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    return batch<W, sineLanes<W>, bits>(x, a, out, n, redo);
}

int pulseBatchAvx512(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    return batch<W, pulseLanes<W>, bits>(x, a, out, n, redo);
}
#endif
