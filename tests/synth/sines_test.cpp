// The batched sine and pulse kernels against the oscillator's scalar
// formulas, bit for bit, on every kernel this processor runs.
#include "sines.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "accurate_math.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SCALE = 5;  // the same cases, fewer random draws
#elif !defined(__GLIBC__)
constexpr int SCALE = 8;  // the engine's own sine, the reference there, costs more than glibc's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr int SCALE = 5;
#else
constexpr int SCALE = 1;
#endif
#else
constexpr int SCALE = 1;
#endif

// engineSin: glibc's sin on Linux, the engine's own elsewhere (mingw-w64's is far
// off near its zeros, where the kernels are right).
float sineRef(double x, float a) { return static_cast<float>(engineSin(x) * static_cast<double>(a)); }

float pulseRef(double x, float a) {
    const float s = static_cast<float>(engineSin(x));
    return s > 0.5f ? a : (s >= -0.5f ? 0.0f : -a);
}

double oscArg(float p, float ph) { return (static_cast<double>(p) + static_cast<double>(ph)) * 6.2831853; }

constexpr double PI = 3.141592653589793;
constexpr double THETA = 0.5235988100110569;  // asin(0.5 + 2^-25): where the pulse switches

struct Args {
    std::vector<double> x;
    std::vector<float> a;
    void add(double xv, float av) { x.push_back(xv), a.push_back(av); }
};

// Amplitudes of every kind the voice and the LFOs pass, and the odd ones.
float drawAmplitude(std::mt19937_64& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (rng() % 10) {
        case 0:
            return 0.0f;
        case 1:
            return -0.0f;
        case 2:
            return 0.5f * unit(rng);  // an envelope level
        case 3:
            return 4.0f * unit(rng);  // an LFO amplitude
        case 4:
            return -2.0f * unit(rng);
        case 5:
            return std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x800000u) + 1u);  // subnormal
        case 6:
            return (rng() & 1) ? FLT_MAX : -FLT_MAX;
        case 7:
            return std::ldexp(unit(rng) + 0.5f, static_cast<int>(rng() % 250) - 125);
        default:
            return unit(rng);
    }
}

// Random arguments: x from the oscillator's own formula, with the phase
// offsets the patch uses, now and then one far out.
Args randomArgs(int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f), phase(0.0f, 4.0f);
    Args args;
    for (int i = 0; i < count; ++i) {
        float ph = 1.0f;
        switch (rng() % 8) {
            case 0:
                ph = 0.0f;
                break;
            case 1:
            case 2:
                ph = phase(rng);
                break;
            case 3:
                ph = std::ldexp(phase(rng), static_cast<int>(rng() % 24));  // up to far beyond the fast range
                break;
        }
        args.add(oscArg(pos(rng), ph), drawAmplitude(rng));
    }
    return args;
}

// pos as the oscillator steps it, at a few pitches, for whole seconds.
Args phaseRuns(int framesEach) {
    Args args;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    for (const float f : {0.5f, 440.0f, 523.25f, 5000.0f}) {
        float p = 0.0f;
        for (int i = 0; i < framesEach; ++i) {
            p = static_cast<float>(static_cast<double>(p) + static_cast<double>(f) / 44100.0);
            if (p > 10.0f) p = static_cast<float>(static_cast<double>(p) - 10.0);
            args.add(oscArg(p, 1.0f), i % 64 == 0 ? drawAmplitude(rng) : level(rng));
        }
    }
    return args;
}

// A few doubles either side of v.
void around(Args& args, double v, int ulps, float a) {
    double lo = v, hi = v;
    args.add(v, a);
    for (int i = 0; i < ulps; ++i) {
        lo = std::nextafter(lo, -INFINITY), hi = std::nextafter(hi, INFINITY);
        args.add(lo, a), args.add(hi, a);
    }
}

// Where the kernels' shortcuts are thinnest: x next to multiples of pi (a
// tiny sine after a large reduction), up to the fast range's end (2^20) and
// past it; x where the sine crosses +-0.5; the domain's edges and non-finite
// values; signed zeros and subnormals.
Args edgeArgs() {
    Args args;
    std::mt19937_64 rng(11);
    std::vector<double> ks;
    for (double k = 1; k < 1e6; k = std::ceil(k * 1.37)) ks.push_back(k);
    for (const double k : {333772.0, 333773.0, 333774.0, 1e7, 1e15}) ks.push_back(k);
    for (const double k : ks) {
        for (const double sign : {1.0, -1.0}) {
            const float a = drawAmplitude(rng);
            around(args, sign * k * PI, 4, a);
            for (const double off : {THETA, PI - THETA, PI / 6, 5 * PI / 6, -THETA, -PI / 6}) {
                // k pi + off in two steps keeps the sum within an ulp or so.
                around(args, sign * (k * PI + off), 4, a);
            }
        }
    }
    for (const double off : {THETA, PI - THETA, PI / 6, 5 * PI / 6}) around(args, off, 8, 1.0f);
    for (const double v : {0x1p20, -0x1p20, 0x1p-960, -0x1p-960, 0x1p-1022, 0x1p-1074, 1e-300, 1e-20, 0x1p-26}) {
        around(args, v, 3, 1.0f);
        around(args, v, 3, -0.25f);
    }
    const double specials[] = {0.0,          -0.0,   INFINITY, -INFINITY, NAN,
                               -NAN,         1e300,  -1e300,   DBL_MAX,   -DBL_MAX,
                               DBL_TRUE_MIN, 0x1p51, 0x1p52,   6.2831853, 69.11503830000001};
    const float amps[] = {0.0f,          -0.0f,
                          1.0f,          -1.0f,
                          0.3f,          FLT_MAX,
                          -FLT_MAX,      FLT_TRUE_MIN,
                          -FLT_TRUE_MIN, INFINITY,
                          -INFINITY,     NAN,
                          -NAN,          std::bit_cast<float>(0x7fa00001u) /* signalling */};
    for (const double x : specials)
        for (const float a : amps) args.add(x, a);
    // Ordinary x with the odd amplitudes too.
    for (int i = 0; i < 64; ++i)
        for (const float a : amps) args.add(oscArg(static_cast<float>(i) / 7.0f, 1.0f), a);
    return args;
}

std::vector<SineKernel> runnableKernels() {
    std::vector<SineKernel> ks;
    for (const SineKernel k : SINE_KERNELS)
        if (sineKernelRuns(k)) ks.push_back(k);
    return ks;
}

// Restores the start-up choice after a test that forces kernels.
class Sines : public testing::Test {
protected:
    void TearDown() override { useSineKernel(initial_); }
    SineKernel initial_ = sineKernel();
};

using Batched = int (*)(const double*, const float*, float*, int) noexcept;
using Reference = float (*)(double, float);

struct Function {
    const char* name;
    Batched batched;
    Reference reference;
};
const Function FUNCTIONS[] = {{"sine", sineTimes, sineRef}, {"pulse", pulseTimes, pulseRef}};

// Runs args through the current kernel in batches of up to 256 and counts
// lanes whose bits differ from the reference; prints the first few.
long mismatches(const Function& fn, const Args& args, const std::string& label, long* redone = nullptr) {
    const std::size_t n = args.x.size();
    std::vector<float> out(n);
    long redo = 0;
    for (std::size_t i = 0; i < n; i += SINE_BATCH_MAX) {
        const int len = static_cast<int>(std::min<std::size_t>(SINE_BATCH_MAX, n - i));
        redo += fn.batched(args.x.data() + i, args.a.data() + i, out.data() + i, len);
    }
    if (redone != nullptr) *redone = redo;
    long bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float want = fn.reference(args.x[i], args.a[i]);
        if (std::bit_cast<std::uint32_t>(out[i]) == std::bit_cast<std::uint32_t>(want)) continue;
        // sin(x) * a with two NaN operands passes on whichever the compiler
        // put first; the multiply is commutative to it, so either is right.
        if (fn.reference == sineRef && std::isnan(engineSin(args.x[i])) && std::isnan(args.a[i]) && std::isnan(out[i]))
            continue;
        if (++bad <= 5)
            ADD_FAILURE() << label << " " << fn.name << ": x=" << std::hexfloat << args.x[i] << " a=" << args.a[i]
                          << " got " << out[i] << " want " << want;
    }
    return bad;
}

TEST_F(Sines, EveryKernelMatchesTheScalarFormulasToTheBit) {
    const struct {
        const char* name;
        Args args;
    } sets[] = {
        {"random", randomArgs(8'000'000 / SCALE, 1)},
        {"phase runs", phaseRuns(500'000 / SCALE)},
        {"edges", edgeArgs()},
    };
    for (const SineKernel k : runnableKernels()) {
        ASSERT_TRUE(useSineKernel(k));
        for (const auto& set : sets)
            for (const Function& fn : FUNCTIONS)
                EXPECT_EQ(mismatches(fn, set.args, std::string(sineKernelName(k)) + " " + set.name), 0)
                    << sineKernelName(k) << " " << set.name << " " << fn.name;
    }
}

// Any length and start, including odd tails and more than one batch: every
// lane in range right, nothing written outside it.
TEST_F(Sines, LengthsAndOffsetsWriteExactlyTheirLanes) {
    const Args args = randomArgs(600, 3);
    constexpr float CANARY = 12345.0f;
    for (const SineKernel k : runnableKernels()) {
        ASSERT_TRUE(useSineKernel(k));
        for (const Function& fn : FUNCTIONS) {
            for (const int n : {0, 1, 7, 15, 17, 255, 256, 257, 513}) {
                for (const int start : {0, 1, 3}) {
                    std::vector<float> out(n + 8, CANARY);
                    const int redone = fn.batched(args.x.data() + start, args.a.data() + start, out.data() + 1, n);
                    EXPECT_TRUE(redone >= 0 && redone <= n);
                    EXPECT_EQ(out[0], CANARY);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i + 1]),
                                  std::bit_cast<std::uint32_t>(fn.reference(args.x[start + i], args.a[start + i])))
                            << sineKernelName(k) << " " << fn.name << " n=" << n << " lane " << i;
                    for (int i = n + 1; i < n + 8; ++i) EXPECT_EQ(out[i], CANARY) << fn.name << " n=" << n;
                }
            }
        }
    }
}

// Exact but slow is a fault too: on the oscillator's ordinary arguments the
// vector kernels must settle nearly every lane themselves.
TEST_F(Sines, VectorKernelsRarelyFallBack) {
    const Args args = phaseRuns(200'000 / SCALE);
    const double lanes = static_cast<double>(args.x.size());
    for (const SineKernel k : runnableKernels()) {
        if (k == SineKernel::Scalar) continue;
        ASSERT_TRUE(useSineKernel(k));
        long redone[2];
        for (int f = 0; f < 2; ++f) EXPECT_EQ(mismatches(FUNCTIONS[f], args, sineKernelName(k), &redone[f]), 0);
        EXPECT_LT(redone[0] / lanes, 1e-3) << sineKernelName(k) << " sine";
        EXPECT_LT(redone[1] / lanes, 1e-5) << sineKernelName(k) << " pulse";
    }
}

TEST_F(Sines, StartsOnTheWidestKernelThisProcessorRuns) {
    EXPECT_EQ(initial_, runnableKernels().back());
    for (const SineKernel k : runnableKernels()) {
        EXPECT_TRUE(useSineKernel(k));
        EXPECT_EQ(sineKernel(), k);
    }
}

}  // namespace
