// Batched sine and pulse samples, bit-identical to the scalar formulas of
// the oscillator (engineSin in double), several frames at a time with
// the widest vector unit the processor has.
#pragma once

#include "realtime.h"

// Most frames one call takes. The arrays are best 64-byte aligned (the
// renderer's are); any alignment works.
constexpr int SINE_BATCH_MAX = 256;

// out[i] = (float)(engineSin(x[i]) * (double)a[i]) for i < n, to the bit.
// Returns how many lanes were computed by engineSin itself (all n for the
// scalar kernel; about 2 in 10^4 for the vector ones on ordinary arguments).
int sineTimes(const double* x, const float* a, float* out, int n) noexcept KEYSYNTH_NONBLOCKING;

// The pulse rule for i < n, to the bit: with s = (float)engineSin(x[i]),
// out[i] = a[i] if s > 0.5f, 0.0f if s >= -0.5f, else -a[i] (a NaN s too).
// Returns the number of lanes computed by engineSin.
int pulseTimes(const double* x, const float* a, float* out, int n) noexcept KEYSYNTH_NONBLOCKING;

// Scalar is the plain engineSin loop, the reference the others must match.
enum class SineKernel { Scalar, Sse2, Avx2, Avx512 };
constexpr SineKernel SINE_KERNELS[] = {SineKernel::Scalar, SineKernel::Sse2, SineKernel::Avx2, SineKernel::Avx512};

// The kernel in use: the widest one the processor runs, picked on first use.
SineKernel sineKernel() noexcept KEYSYNTH_NONBLOCKING;
// For tests and benchmarks: switches kernel; false (and no change) if this
// processor cannot run it.
bool useSineKernel(SineKernel k) noexcept;
bool sineKernelRuns(SineKernel k) noexcept;
const char* sineKernelName(SineKernel k) noexcept;
