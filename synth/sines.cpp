// Picks the sine kernel for this processor once, runs it, and redoes with
// engineSin the lanes it could not settle.
#include "sines.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "oscillator.h"  // sineValue, pulseValue: the formulas every kernel matches
#include "sines_kernel.h"

namespace {

// Pairs the sine and pulse batch functions of one instruction set. KERNELS is indexed by a
// SineKernel's value, so its entries must follow the enum's order.
struct Kernel {
    SineBatch sine, pulse;
};

#if defined(__x86_64__)
// The Scalar entry is null, which times reads as "run the scalar formula on every lane".
constexpr Kernel KERNELS[] = {
    {nullptr, nullptr},
    {sineBatchSse2, pulseBatchSse2},
    {sineBatchAvx2, pulseBatchAvx2},
    {sineBatchAvx512, pulseBatchAvx512},
};
#else
// Here runs accepts only Scalar, so current always settles on index 0 and never reads past this
// one entry.
constexpr Kernel KERNELS[] = {{nullptr, nullptr}};
#endif

// A SineKernel; -1 until the first call looks at the processor. Threads
// that race there store the same value.
std::atomic<int> active{-1};

bool runs(SineKernel k) noexcept {
#if defined(__x86_64__)
    // Readies the processor-feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    switch (k) {
        case SineKernel::Scalar:
        case SineKernel::Sse2:
            return true;
        case SineKernel::Avx2:
            // The AVX2 kernel is built for AVX2 with FMA, so it needs both features.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case SineKernel::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    }
    // Reached only by a value outside the enum.
    return false;
#else
    return k == SineKernel::Scalar;
#endif
}

// Keeps the last of Sse2, Avx2 and Avx512 that runs, so the widest one wins. For example, a
// processor with AVX2 but no AVX-512 settles on Avx2, which is 2.
int current() noexcept {
    int k = active.load(std::memory_order_relaxed);
    if (k < 0) {
        k = static_cast<int>(SineKernel::Scalar);
        for (SineKernel c : {SineKernel::Sse2, SineKernel::Avx2, SineKernel::Avx512})
            if (runs(c)) k = static_cast<int>(c);
        active.store(k, std::memory_order_relaxed);
    }
    return k;
}

// One is the scalar formula that the kernel must match. The lanes go in pieces of at most
// SINE_BATCH_MAX because redo holds only that many indices. With n = 600 the pieces are 256, 256
// and 88. Each redo index counts from its piece's start.
template <float (*One)(double, float)>
int times(SineBatch Kernel::*which, const double* x, const float* a, float* out, int n) noexcept {
    const SineBatch batch = KERNELS[current()].*which;
    if (batch == nullptr) {
        // With no kernel, every lane is redone, so the count is n.
        for (int i = 0; i < n; ++i) out[i] = One(x[i], a[i]);
        return n;
    }
    int redone = 0;
    for (int start = 0; start < n; start += SINE_BATCH_MAX) {
        const int len = n - start < SINE_BATCH_MAX ? n - start : SINE_BATCH_MAX;
        std::uint16_t redo[SINE_BATCH_MAX];
        const int count = batch(x + start, a + start, out + start, len, redo);
        for (int j = 0; j < count; ++j) {
            const int i = start + redo[j];
            out[i] = One(x[i], a[i]);
        }
        redone += count;
    }
    return redone;
}

}  // namespace

int sineTimes(const double* x, const float* a, float* out, int n) noexcept KEYSYNTH_NONBLOCKING {
    return times<sineValue>(&Kernel::sine, x, a, out, n);
}

int pulseTimes(const double* x, const float* a, float* out, int n) noexcept KEYSYNTH_NONBLOCKING {
    return times<pulseValue>(&Kernel::pulse, x, a, out, n);
}

SineKernel sineKernel() noexcept KEYSYNTH_NONBLOCKING { return static_cast<SineKernel>(current()); }

bool sineKernelRuns(SineKernel k) noexcept { return runs(k); }

// Once this stores k, current no longer scans the processor.
bool useSineKernel(SineKernel k) noexcept {
    if (!runs(k)) return false;
    active.store(static_cast<int>(k), std::memory_order_relaxed);
    return true;
}

const char* sineKernelName(SineKernel k) noexcept {
    switch (k) {
        case SineKernel::Scalar:
            return "scalar";
        case SineKernel::Sse2:
            return "sse2";
        case SineKernel::Avx2:
            return "avx2";
        case SineKernel::Avx512:
            return "avx512";
    }
    return "?";
}
