// The floating-point rules the whole build is compiled under (the top
// CMakeLists.txt), checked on code compiled with them: a product rounded
// before it is added, never fused into one multiply-add, and no fast math.
// Every processor then computes the engine's arithmetic, and above all the
// double-double steps of accurate_math.cpp, to the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Where a fused multiply-add may be used, the compiler may contract this
// into one: every arm64 processor has it; on x86-64 it is let in for this
// function alone, which is only called where the processor has it.
#if defined(__x86_64__)
#define MAY_FUSE gnu::target("fma"),
#else
#define MAY_FUSE
#endif
[[MAY_FUSE gnu::noinline]] double productPlus(double x, double y, double z) { return x * y + z; }

[[gnu::noinline]] double sumLessFirst(double a, double b) { return (a + b) - a; }

[[gnu::noinline]] bool differsFromItself(double x) { return x != x; }

bool processorFuses() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

#ifdef __FAST_MATH__
#error "built with fast math: the engine's results would depend on the compiler's choices"
#endif

TEST(FloatRules, ProductsAreRoundedBeforeTheyAreAdded) {
    if (!processorFuses()) GTEST_SKIP() << "this processor has no fused multiply-add";
    // (1 + 2^-27)(1 - 2^-27) = 1 - 2^-54 rounds to 1: minus 1 gives 0. Fused,
    // the product is not rounded and the sum is -2^-54.
    volatile double x = 1 + 0x1p-27, y = 1 - 0x1p-27;
    EXPECT_EQ(productPlus(x, y, -1.0), 0.0) << "a multiply and an add were contracted: -ffp-contract=off is gone";
}

TEST(FloatRules, NoFastMath) {
    // Sums kept in the order written: (2^53 + 1) - 2^53 is 0 in doubles, 1
    // when reassociated.
    volatile double big = 0x1p53, one = 1;
    EXPECT_EQ(sumLessFirst(big, one), 0.0) << "additions reassociated";
    // NaN kept: finite-only math would fold the comparison away.
    volatile double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(differsFromItself(nan)) << "NaN assumed away";
    EXPECT_TRUE(std::isnan(nan + 1.0));
}

}  // namespace
