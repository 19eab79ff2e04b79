// The engine's own sine and powers of two: correctly rounded values where
// the reduction by pi/2 or the rounding is hard, the special values, and on
// glibc the engine's results agreeing with the C library's, with which its
// frames have always been made.
#include "accurate_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "renderer.h"

namespace {

struct Case {
    double x, want;
};

// Correctly rounded values (from 3000-bit arithmetic).
const Case SINES[] = {
    {0x1p-30, 0x1p-30},
    {0x1.0p-1, 0x1.eaee8744b05f0p-2},
    {0x1.8f5c28f5c28f6p-1, 0x1.68143d72d4ce4p-1},
    {0x1.921fb54442d18p+0, 1.0},                    // pi/2
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},  // pi: all but the reduction cancels
    {0x1.2d97c7f3321d2p+2, -1.0},
    {0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52},
    {0x1.2cp+6, -0x1.8d16a1084aa62p-2},
    {-0x1.5p+3, 0x1.c2677b8f04315p-1},
    {0x1.e848p+19, -0x1.6664b2568d867p-2},
    {0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1},
    {0x1.6ac5b262ca1ffp+849, 1.0},  // the double nearest a multiple of pi/2
    {0x1.4fce4afa0460dp+996, 0x1.b650f30a7ae4dp-2},
    {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8},
    // glibc rounds these three the other way (0.5015, 0.5007, 0.5029 ulp off).
    {0x1.e3be1452a45bdp-2, 0x1.d1f31f6777169p-2},
    {0x1.64fefda0b05fp+5, 0x1.32abc1aa471c1p-1},
};

const Case POWERS[] = {
    {0.0, 1.0},
    {1.0, 2.0},
    {-1.0, 0.5},
    {0x1.5555555555555p-1, 0x1.965fea53d6e3cp+0},
    {0x1.6p+2, 0x1.6a09e667f3bcdp+5},
    {-0x1.2aaaaaaaaaaabp+3, 0x1.965fea53d6e3ap-10},
    {0x1.ffcp+9, 0x1.6a09e667f3bcdp+1023},
    {-1023.0, 0x0.8p-1022},
    // glibc rounds these two the other way.
    {0x1.3213196e31434p+7, 0x1.06b4a52efa0b8p+153},
    {0x1.2f39adfc91252p+9, 0x1.5ddb6deb17622p+606},
};

TEST(AccurateMath, CorrectlyRoundedWhereItIsHard) {
    for (const Case& c : SINES) EXPECT_EQ(accurateSin(c.x), c.want) << std::hexfloat << c.x;
    for (const Case& c : POWERS) EXPECT_EQ(accuratePow2(c.x), c.want) << std::hexfloat << c.x;
}

TEST(AccurateMath, SpecialValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(accurateSin(std::nan(""))));
    EXPECT_TRUE(std::isnan(accurateSin(inf)));
    EXPECT_TRUE(std::isnan(accurateSin(-inf)));
    EXPECT_TRUE(std::signbit(accurateSin(-0.0)));
    EXPECT_EQ(accurateSin(-0x1p-1000), -0x1p-1000);
    EXPECT_TRUE(std::isnan(accuratePow2(std::nan(""))));
    EXPECT_EQ(accuratePow2(1024.0), inf);
    EXPECT_EQ(accuratePow2(inf), inf);
    EXPECT_EQ(accuratePow2(-1076.0), 0.0);
    EXPECT_EQ(accuratePow2(-inf), 0.0);
}

#ifdef __GLIBC__
// The engine keeps glibc's functions here: ours must give the same samples,
// so that a build on another C library plays the same frames. A double may
// differ by an ulp (glibc's are not always correctly rounded); the float
// sample and the pulse's comparison never may.
TEST(AccurateMath, SamplesAgreeWithGlibc) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> angle(0.0, 80.0), far(-1e9, 1e9);
    std::uniform_real_distribution<float> ampl(0.0f, 1.0f);
    int doublesDiffer = 0;
    for (int i = 0; i < 2000000; ++i) {
        const double x = i % 4 == 0 ? far(random) : angle(random);
        const float a = i % 2 == 0 ? 1.0f : ampl(random);
        const double glibc = std::sin(x), ours = accurateSin(x);
        doublesDiffer += glibc != ours;
        ASSERT_EQ(static_cast<float>(glibc * a), static_cast<float>(ours * a)) << std::hexfloat << x;
        ASSERT_EQ(static_cast<float>(glibc), static_cast<float>(ours)) << std::hexfloat << x;
    }
    EXPECT_LT(doublesDiffer, 2000000 / 200);
    // Every note whose pitch is neither 0 nor infinite, and a few beyond.
    for (int n = -13000; n <= 13000; ++n) {
        const double y = static_cast<double>(n + 11) / 12.0;
        ASSERT_EQ(static_cast<float>(PITCH_REF * std::pow(2.0, y)), static_cast<float>(PITCH_REF * accuratePow2(y)))
            << n;
    }
}
#endif

}  // namespace
