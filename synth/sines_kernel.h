// The vector algorithm behind sineTimes and pulseTimes, written once with
// GCC vector extensions and compiled into one file per instruction set. Only
// those files include it; everything here has internal linkage so that the
// linker cannot hand the baseline path a copy built for a wider unit.
#pragma once

#include <cstdint>
#include <cstring>

// One per instruction set: the n <= SINE_BATCH_MAX lanes from x and a into
// out, and the indices of the lanes engineSin must redo into redo; returns
// their number.
using SineBatch = int (*)(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;
int sineBatchSse2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;
int pulseBatchSse2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;
int sineBatchAvx2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;
int pulseBatchAvx2(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;
int sineBatchAvx512(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;
int pulseBatchAvx512(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept;

// A block is one register of doubles; the helpers passing vectors are
// inlined, so notes on how the calling convention passes them (the narrower
// float vectors) do not apply, in this header and the files that include it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

template <typename T, int W>
using Vec [[gnu::vector_size(sizeof(T) * W)]] = T;

// Fast-path domain of x. With |x| <= XMAX = 2^20 the quotient k = round(x/pi)
// has |k| < 2^19, so k * P1 (P1 has 34 significant bits) is exact, and
// x - k*P1 is exact too (Sterbenz: k*P1 lies within a factor 2 of x). The
// computed k is within 1/2 + |x/pi| 2^-52 of x/pi, so |r| <= R = pi/2 + 2^-30.
constexpr double XMAX = 0x1p20;
// Below XMIN (but not 0) |s|*E could underflow and the interval collapse.
constexpr double XMIN = 0x1p-960;
constexpr double FLOAT_MAX = 0x1.fffffep127;

constexpr double SHIFTER = 0x1.8p52;  // adding it rounds |v| < 2^51 to an integer
constexpr double INV_PI = 0x1.45f306dc9c883p-2;
constexpr double P1 = 0x1.921fb544p1;         // pi to 34 bits
constexpr double P2 = 0x1.0b4611a626331p-33;  // pi - P1, rounded
// pi - P1 - P2 = 7.04e-27 (P3, not used: it only enters A).

// Taylor coefficients 1/n! of sin, rounded to double.
constexpr double C3 = -0x1.5555555555555p-3;
constexpr double C5 = 0x1.1111111111111p-7;
constexpr double C7 = -0x1.a01a01a01a01ap-13;
constexpr double C9 = 0x1.71de3a556c734p-19;
constexpr double C11 = -0x1.ae64567f544e4p-26;
constexpr double C13 = 0x1.6124613a86d09p-33;
constexpr double C15 = -0x1.ae7f3e733b81fp-41;

// How far glibc's sin(x) can be from s, the polynomial's value: |sin x - s| <=
// |s| E + |k| A, with these terms (u = 2^-53), all times 1.25 so that the
// rounding of d, s - d and s + d themselves is covered too:
// - truncation after degree 15: |sin r - T15(r)| <= |r|^17/17!, and on
//   |r| <= R sin|r| >= |r| sin(R)/R (sin r/r decreases), so relative to
//   sin r it is at most R^16/17! * R/sin R = 6.07e-12;
// - rounding in the polynomial (Horner in r^2, cond. sinh r/sin r <= 2.31,
//   about 37u counted coarsely) and the relative rounding of r (which moves
//   sin r by at most as much, relatively): 64u;
// - engineSin's error (glibc's, or accurateSin's), under 1 ulp <= 2^-52 |sin x|:
//   counted as 4 ulp;
// so E = 1.25 (6.07e-12 + 64u + 4 * 2^-52) = 7.594e-12.
// - per unit of |k|, absolute: the rounding of k*P2 (|P2| u) and the part of
//   pi that P1 + P2 misses (7.04e-27): A = 1.25 (|P2| u + 7.04e-27) = 2.57e-26.
// For k = 0, r = x exactly and only E applies.
constexpr double E = 0x1.0b2d9fdadaf86p-37;
constexpr double A = 0x1.fc78a933b5331p-86;

// Pulse: (float)g > 0.5f exactly when g > T = 0.5 + 2^-25 (ties to even round
// T itself down to 0.5), and (float)g >= -0.5f exactly when g >= -T. As
// sin x = (-1)^k sin r and sin increases on |r| <= R, that is t > THETA and
// t >= -THETA with t = (-1)^k r, THETA = asin(T) (the nearest double: error
// 1.8e-17). Near +-THETA, g may sit on the other side of T than sin x: engineSin
// errs by < 1 ulp = 2^-53 there, that is < 1.2 2^-53 in r (cos THETA = 0.87);
// r itself by 2^-53 |r| + |k| A < 2^-52. G = 2^-40 covers all of it; lanes
// within G of +-THETA go to engineSin.
constexpr double THETA = 0x1.0c1524aa71aaep-1;
constexpr double G = 0x1p-40;

template <int W>
struct Lanes {
    using D = Vec<double, W>;
    using I64 = Vec<std::int64_t, W>;
    using U64 = Vec<std::uint64_t, W>;
    using F = Vec<float, W>;
    using I32 = Vec<std::int32_t, W>;

    template <typename V, typename T>
    static V load(const T* p) noexcept {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static D abs(D v) noexcept { return (D)((U64)v & ~(U64{} + (1ULL << 63))); }
    static I32 narrow(I64 m) noexcept { return __builtin_convertvector(m, I32); }
    static I64 widen(I32 m) noexcept { return __builtin_convertvector(m, I64); }

    // t = (-1)^k r with r = x - k pi reduced to |r| <= R; k as a double.
    static D reduce(D x, D& k) noexcept {
        const D kd = x * INV_PI + SHIFTER;
        k = kd - SHIFTER;
        const D r = (x - k * P1) - k * P2;
        // kd's lowest mantissa bit is k's parity (SHIFTER's are even).
        return (D)((U64)r ^ ((U64)kd << 63));
    }
};

// One block of W lanes of the sine; returns -1 in each lane that engineSin
// must redo (outside the domain, or an interval that straddles two floats).
template <int W>
[[gnu::always_inline]] inline Vec<std::int64_t, W> sineLanes(const double* xp, const float* ap, float* out) noexcept {
    using L = Lanes<W>;
    using D = typename L::D;
    using U64 = typename L::U64;
    using F = typename L::F;
    using I32 = typename L::I32;
    const D x = L::template load<D>(xp);
    const D a = __builtin_convertvector(L::template load<F>(ap), D);
    const D ax = L::abs(x);
    // x = +0 gives s = +0 = sin x and d = 0; x = -0 would come out +0, so it
    // goes with the tiny ones to engineSin. Its sign is read as +-1.0, a double
    // compare (SSE2 has no 64-bit integer one).
    const D signOfX = (D)((U64)x | (U64)(D{} + 1.0));
    const auto ok = (ax <= XMAX) & ((ax >= XMIN) | ((x == 0.0) & (signOfX > 0.0))) & (L::abs(a) <= FLOAT_MAX);

    D k;
    const D t = L::reduce(x, k);
    const D z = t * t;
    D q = D{} + C15;
    q = q * z + C13;
    q = q * z + C11;
    q = q * z + C9;
    q = q * z + C7;
    q = q * z + C5;
    q = q * z + C3;
    const D s = t + t * (z * q);

    // (float)(v * a) is monotone in v, so if both ends of the interval
    // round to the same float, glibc's value inside it does too. Equal bits
    // take in the sign of a zero result: lo and hi then have the sign of
    // sin x, which is 0 only for x = +0, where s = lo = hi = +0.
    const D d = L::abs(s) * E + L::abs(k) * A;
    const F lo = __builtin_convertvector((s - d) * a, F);
    const F hi = __builtin_convertvector((s + d) * a, F);
    std::memcpy(out, &lo, sizeof lo);
    return L::widen((I32)lo != (I32)hi) | ~ok;  // lanes of -1 to redo
}

template <int W>
[[gnu::always_inline]] inline Vec<std::int64_t, W> pulseLanes(const double* xp, const float* ap, float* out) noexcept {
    using L = Lanes<W>;
    using D = typename L::D;
    using I32 = typename L::I32;
    const D x = L::template load<D>(xp);
    const I32 a = L::template load<I32>(ap);
    D k;
    const D t = L::reduce(x, k);
    const auto ok = (L::abs(x) <= XMAX) & (L::abs(L::abs(t) - THETA) > G);
    const I32 above = L::narrow(t > THETA), notBelow = L::narrow(t >= -THETA);
    // a, 0 or -a, by the sign bit alone, as the scalar code copies a.
    const I32 v = (a & (above | ~notBelow)) ^ (~notBelow & (I32{} + INT32_MIN));
    std::memcpy(out, &v, sizeof v);
    return ~ok;
}

// Whole blocks of W lanes, then the tail through a zero-padded block.
// Block computes W lanes into out and returns -1 in each lane to redo; Bits
// turns that into one bit per lane.
template <int W, auto Block, auto Bits>
int batch(const double* x, const float* a, float* out, int n, std::uint16_t* redo) noexcept {
    int count = 0;
    const auto note = [&](int base, unsigned m) {
        for (; m != 0; m &= m - 1) redo[count++] = static_cast<std::uint16_t>(base + __builtin_ctz(m));
    };
    int i = 0;
    for (; i + W <= n; i += W) note(i, Bits(Block(x + i, a + i, out + i)));
    if (i < n) {
        const int rest = n - i;
        alignas(64) double xs[W] = {};
        alignas(64) float as[W] = {}, os[W];
        std::memcpy(xs, x + i, sizeof(double) * rest);
        std::memcpy(as, a + i, sizeof(float) * rest);
        const unsigned m = Bits(Block(xs, as, os)) & ((1u << rest) - 1);
        std::memcpy(out + i, os, sizeof(float) * rest);
        note(i, m);
    }
    return count;
}

}  // namespace
