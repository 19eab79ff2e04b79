// A sine and powers of two computed in double-double arithmetic and rounded
// once: the same doubles on every platform, within half an ulp and a hair of
// the true values (correctly rounded but for values within about 2^-100 of a
// rounding boundary).
#pragma once

#include <cmath>  // and with it the C library's name

// sin x for every double x, with a full reduction by pi/2 however large x is.
double accurateSin(double x) noexcept;

// 2^y for every double y.
double accuratePow2(double y) noexcept;

// What the engine computes its sines and its notes' pitches with. On glibc
// the C library's: the frames have always been made with them, and they
// are within a hair of half an ulp (about 1 argument in 700 lands one ulp
// off the correctly rounded value, which the rounding of the engine's
// results to float has hidden on every argument tested). Other C libraries'
// are not that close (mingw-w64's sin is thousands of ulps off near its
// zeros and has no reduction for large arguments), so elsewhere the engine
// uses the functions above, and its frames come out as on glibc.
#if defined(__GLIBC__)
inline double engineSin(double x) noexcept { return std::sin(x); }
inline double enginePow2(double y) noexcept { return std::pow(2.0, y); }
#else
inline double engineSin(double x) noexcept { return accurateSin(x); }
inline double enginePow2(double y) noexcept { return accuratePow2(y); }
#endif
