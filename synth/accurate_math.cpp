// A sine and powers of two that give the same double on every platform:
// double-double arithmetic (about 104 good bits) rounded once to double,
// so the result is the correctly rounded one except when the true value lies
// within about 2^-100 of a rounding boundary. The engine uses them where the
// C library is not glibc; see engineSin and enginePow2.
#include "accurate_math.h"

#include <bit>
#include <cstdint>

namespace {

// A value hi + lo with |lo| <= ulp(hi) / 2. Every step below is IEEE double
// arithmetic without fused multiply-adds (the build forbids contraction).
struct DD {
    double hi, lo;
};

DD fastTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's product, exact for |a|, |b| < 2^996.
DD twoProd(double a, double b) {
    constexpr double SPLIT = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    const double ca = SPLIT * a, cb = SPLIT * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(s.hi, s.lo + t.lo);
}

DD mul(DD a, DD b) {
    const DD p = twoProd(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DD neg(DD a) { return {-a.hi, -a.lo}; }

// 64 x 64 -> 128-bit products for the reduction (GCC and Clang have them).
__extension__ typedef unsigned __int128 U128;

// 2^k for a normal result.
double twoTo(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

// 2/pi, 1408 bits: bit i (from 1) has weight 2^-i, most significant first.
constexpr std::uint64_t TWO_OVER_PI[] = {
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561, 0xb7246e3a424dd2e0,
    0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4,
    0x9c845f8bbdf9283b, 0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab, 0xf0cfbc209af4361d,
    0xa9e391615ee61b08, 0x6599855f14a06840,
};
constexpr int TWO_OVER_PI_BITS = 64 * static_cast<int>(sizeof TWO_OVER_PI / sizeof TWO_OVER_PI[0]);

constexpr DD PI_OVER_2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DD LN2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// (-1)^k / (2k+1)! and (-1)^k / (2k)! for k = 1..15, 1/n! for n = 2..25:
// enough terms for 2^-108 on |r| <= pi/4 and |w| <= ln2 / 2.
constexpr DD SIN_TERMS[] = {
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},   {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97},   {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112},  {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {-0x1.761b41316381ap-75, 0x1.3423c7d91404fp-130},   {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {-0x1.d1ab1c2dccea3p-94, -0x1.054d0c78aea14p-149},  {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
    {-0x1.434d2e783f5bcp-113, -0x1.0b87b91be9affp-167},
};
constexpr DD COS_TERMS[] = {
    {-0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {-0x1.0ce396db7f853p-70, 0x1.aebcdbd20331cp-124},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {-0x1.88e85fc6a4e5ap-89, 0x1.71c37ebd16540p-143},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {-0x1.3932c5047d60ep-108, -0x1.832b7b530a627p-162},
};
constexpr DD EXP_TERMS[] = {
    {0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
};

template <int N>
DD horner(const DD (&c)[N], DD z) {
    DD acc = c[N - 1];
    for (int k = N - 2; k >= 0; --k) acc = add(mul(acc, z), c[k]);
    return acc;
}

// 64 bits of 2/pi from bit b on; bits before the first are 0.
std::uint64_t twoOverPiBits(int b) {
    if (b < 1) {
        if (b + 63 < 1) return 0;
        return twoOverPiBits(1) >> (1 - b);
    }
    if (b > TWO_OVER_PI_BITS) return 0;
    const int j = (b - 1) / 64, off = (b - 1) % 64;
    std::uint64_t v = TWO_OVER_PI[j] << off;
    if (off != 0 && j + 1 < int(sizeof TWO_OVER_PI / sizeof TWO_OVER_PI[0])) v |= TWO_OVER_PI[j + 1] >> (64 - off);
    return v;
}

// |x| = m 2^e reduced by pi/2 (Payne and Hanek): returns r with |r| <= pi/4
// and the quadrant q, |x| = (q + 4n) pi/2 + r. The 256 bits of m * 2/pi
// kept leave at least 130 significant bits in r's fraction even for the
// double closest to a multiple of pi/2 (about 2^-61 away).
DD reduce(double ax, int* q) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const int e = biased - 1075;  // ax = m 2^e
    // Bits of 2/pi from e - 1 on, so that m times them, scaled by 2^-254,
    // is x 2/pi mod 4.
    const int s = e - 1;
    std::uint64_t v[4];
    for (int t = 0; t < 4; ++t) v[3 - t] = twoOverPiBits(s + 64 * t);  // little-endian limbs
    std::uint64_t p[4];
    U128 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const U128 prod = static_cast<U128>(m) * v[i] + carry;
        p[i] = static_cast<std::uint64_t>(prod);
        carry = prod >> 64;
    }
    // Round to the nearest quadrant: add 1/2, take the top two bits.
    p[3] += std::uint64_t(1) << 61;
    *q = static_cast<int>(p[3] >> 62);
    p[3] &= (std::uint64_t(1) << 62) - 1;
    // The fraction, f = (P - 2^253) 2^-254, as sign and magnitude.
    const bool negative = (p[3] >> 61) == 0;
    if (negative) {  // 2^253 - P
        std::uint64_t borrow = 0;
        const std::uint64_t top[4] = {0, 0, 0, std::uint64_t(1) << 61};
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t a = top[i], b = p[i];
            const std::uint64_t d = a - b - borrow;
            borrow = (a < b || (a == b && borrow)) ? 1 : 0;
            p[i] = d;
        }
    } else {
        p[3] -= std::uint64_t(1) << 61;
    }
    int hiLimb = 3;
    while (hiLimb > 0 && p[hiLimb] == 0) --hiLimb;
    if (p[hiLimb] == 0) return {0.0, 0.0};
    // The top 128 bits from the leading one, at bit position `top` (from 0).
    const int lead = 63 - std::countl_zero(p[hiLimb]);
    const int top = 64 * hiLimb + lead;
    auto bitsFrom = [&](int lsb) -> std::uint64_t {  // 64 bits from bit lsb up
        if (lsb >= 256) return 0;
        const int limb = lsb >= 0 ? lsb / 64 : -1;
        if (lsb < 0) {
            if (lsb <= -64) return 0;
            return p[0] << (-lsb);
        }
        const int off = lsb % 64;
        std::uint64_t w = p[limb] >> off;
        if (off != 0 && limb + 1 < 4) w |= p[limb + 1] << (64 - off);
        return w;
    };
    const std::uint64_t hi53 = bitsFrom(top - 52) & ((std::uint64_t(1) << 53) - 1);
    const std::uint64_t lo53 = bitsFrom(top - 105) & ((std::uint64_t(1) << 53) - 1);
    DD f = fastTwoSum(static_cast<double>(hi53) * twoTo(top - 52 - 254),
                      static_cast<double>(lo53) * twoTo(top - 105 - 254));
    if (negative) f = neg(f);
    return mul(f, PI_OVER_2);
}

DD sinOf(DD r) {
    const DD z = mul(r, r);
    return add(r, mul(mul(r, z), horner(SIN_TERMS, z)));
}

DD cosOf(DD r) {
    const DD z = mul(r, r);
    return add(DD{1.0, 0.0}, mul(z, horner(COS_TERMS, z)));
}

}  // namespace

double accurateSin(double x) noexcept {
    const double ax = x < 0 ? -x : x;
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;  // NaN for NaN and infinities
    // sin x rounds to x itself below 2^-26 (x^3/6 is under half an ulp).
    if (ax < 0x1p-26) return x;
    int q = 0;
    const DD r = ax < 0.78 ? DD{ax, 0.0} : reduce(ax, &q);
    DD s = (q & 1) != 0 ? cosOf(r) : sinOf(r);
    if ((q & 2) != 0) s = neg(s);
    if (x < 0) s = neg(s);
    return s.hi + s.lo;
}

double accuratePow2(double y) noexcept {
    if (y != y) return y + y;
    if (y >= 1024.0) return twoTo(1023) * 2.0;  // overflows to infinity
    if (y < -1080.0) return 0.0;
    // y = k + f with |f| <= 1/2, exactly (Sterbenz).
    const int k = static_cast<int>(y < 0 ? y - 0.5 : y + 0.5);
    const double f = y - static_cast<double>(k);
    // 2^f = e^w, w = f ln 2.
    const DD p = twoProd(f, LN2.hi);
    const DD w = fastTwoSum(p.hi, p.lo + f * LN2.lo);
    const DD e = add(add(DD{1.0, 0.0}, w), mul(mul(w, w), horner(EXP_TERMS, w)));
    const double m = e.hi + e.lo;
    if (k >= -1021) return k <= 1023 ? m * twoTo(k) : m * twoTo(1023) * twoTo(k - 1023);
    return m * twoTo(k + 600) * twoTo(-600);  // a subnormal result, rounded twice
}
