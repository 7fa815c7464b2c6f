// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The warp engine's fast maths: short polynomials and exact wraps in place of
// library calls (a call anywhere in the run makes the compiler keep its values
// in memory around it). Each function states its formula and its bound against
// the standard library, which tests/FastMathsTests.cpp checks over the domain
// given; bench/fit-fast-maths shows how the coefficients were fitted.

#include "Vectors.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace vorn::fast
{
using namespace vorn::simd;

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double log2e = 1.4426950408889634; // 1 / ln 2

// Rounds to the nearest integer for |v| < 2^51 (adding 2^52 + 2^51 leaves no
// fraction bits) and leaves that integer in the low mantissa bits.
constexpr double shifter = 6755399441055744.0;

namespace fit
{
// (2^r − 1) / r on [−0.5, 0.5], degree 10
constexpr double exp2Fine[11] { 0.6931471805599453, 0.24022650695909661, 0.055504108664822395, 0.009618129107854917,
                                0.0013333558150802364, 0.0001540353004569087, 1.5252725368306777e-05, 1.3215675277355001e-06,
                                1.0183066478930415e-07, 7.0279136046089915e-09, 3.5189176824959844e-10 };
// sin (2π·u) / u in u² on [−0.25, 0.25], degree 4
constexpr double sine[5] { 6.283185280154407, -41.34168061334652, 81.60247636892518, -76.58117264427872, 39.7598270853191 };
// tanh (x) / x = P (x²) / Q (x²) on [−9, 9], degrees 6 over 3
constexpr float tanhLimit = 9.0f;
constexpr float tanhP[7] { 0.999999997397842f, 0.1308620133618181f, 0.0031063620941883044f, 1.1178279297843276e-05f,
                           -2.0315217487656746e-08f, 5.317389828140692e-11f, -8.580418544819045e-14f };
constexpr float tanhQ[3] { 0.46419530247000007f, 0.024504874870143557f, 0.00025495788694696086f };
} // namespace fit

// The coefficients, read through a pointer the compiler cannot see through: it
// would otherwise rebuild each from a scalar (two instructions) instead of
// using it straight from memory.
struct Coefficients
{
    d2 shifter, one, half;
    d2 fine0, fine1, fine2, fine3, fine4, fine5, fine6, fine7, fine8, fine9, fine10;
    d2 sin0, sin1, sin2, sin3, sin4;
    f4 unit, shifterF, quad0, quad1, quad2, quad3, quad4, quad5;
    f4 tanhLimit, tanhP0, tanhP1, tanhP2, tanhP3, tanhP4, tanhP5, tanhP6, tanhQ1, tanhQ2, tanhQ3;
};

// clang-format off
alignas (16) inline const Coefficients coefficients {
    D (shifter), D (1.0), D (0.5),
    D (fit::exp2Fine[0]), D (fit::exp2Fine[1]), D (fit::exp2Fine[2]), D (fit::exp2Fine[3]), D (fit::exp2Fine[4]), D (fit::exp2Fine[5]),
    D (fit::exp2Fine[6]), D (fit::exp2Fine[7]), D (fit::exp2Fine[8]), D (fit::exp2Fine[9]), D (fit::exp2Fine[10]),
    D (fit::sine[0]), D (fit::sine[1]), D (fit::sine[2]), D (fit::sine[3]), D (fit::sine[4]),
    F (1.0f), F (12582912.0f), // 1.5 · 2^23
    // (2^r − 1) / r on [−0.5, 0.5], degree 5
    F (0.693147182f), F (0.240226507f), F (0.0555035695f), F (0.00961808302f), F (0.00133908633f), F (0.000154531634f),
    F (fit::tanhLimit),
    F (fit::tanhP[0]), F (fit::tanhP[1]), F (fit::tanhP[2]), F (fit::tanhP[3]), F (fit::tanhP[4]), F (fit::tanhP[5]), F (fit::tanhP[6]),
    F (fit::tanhQ[0]), F (fit::tanhQ[1]), F (fit::tanhQ[2]),
};
// clang-format on

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // see f8 in Vectors.h
constexpr d4 D4 (double v) noexcept
{
    return d4 { v, v, v, v };
}
constexpr f8 F8 (float v) noexcept { return f8 { v, v, v, v, v, v, v, v }; }

// The same coefficients in the wide vectors.
struct WideCoefficients
{
    d4 shifter, one, half, sin0, sin1, sin2, sin3, sin4;
    d4 fine0, fine1, fine2, fine3, fine4, fine5, fine6, fine7, fine8, fine9, fine10;
    f8 shifterF, quad0, quad1, quad2, quad3, quad4, quad5;
    f8 unit, tanhLimit, tanhP0, tanhP1, tanhP2, tanhP3, tanhP4, tanhP5, tanhP6, tanhQ1, tanhQ2, tanhQ3;
};

// clang-format off
alignas (32) inline const WideCoefficients wideCoefficients {
    D4 (shifter), D4 (1.0), D4 (0.5),
    D4 (fit::sine[0]), D4 (fit::sine[1]), D4 (fit::sine[2]), D4 (fit::sine[3]), D4 (fit::sine[4]),
    D4 (fit::exp2Fine[0]), D4 (fit::exp2Fine[1]), D4 (fit::exp2Fine[2]), D4 (fit::exp2Fine[3]), D4 (fit::exp2Fine[4]), D4 (fit::exp2Fine[5]),
    D4 (fit::exp2Fine[6]), D4 (fit::exp2Fine[7]), D4 (fit::exp2Fine[8]), D4 (fit::exp2Fine[9]), D4 (fit::exp2Fine[10]),
    F8 (12582912.0f), F8 (0.693147182f), F8 (0.240226507f), F8 (0.0555035695f), F8 (0.00961808302f), F8 (0.00133908633f), F8 (0.000154531634f),
    F8 (1.0f), F8 (fit::tanhLimit),
    F8 (fit::tanhP[0]), F8 (fit::tanhP[1]), F8 (fit::tanhP[2]), F8 (fit::tanhP[3]), F8 (fit::tanhP[4]), F8 (fit::tanhP[5]), F8 (fit::tanhP[6]),
    F8 (fit::tanhQ[0]), F8 (fit::tanhQ[1]), F8 (fit::tanhQ[2]),
};
// clang-format on
#pragma GCC diagnostic pop

VORN_HOT const Coefficients& coefficientTable() noexcept
{
    const Coefficients* t = &coefficients;
    // clang-format off
    asm ("" : "+r" (t));
    // clang-format on
    return *t;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // see f8 in Vectors.h
VORN_HOT const WideCoefficients& wideCoefficientTable() noexcept
{
    const WideCoefficients* t = &wideCoefficients;
    // clang-format off
    asm ("" : "+r" (t));
    // clang-format on
    return *t;
}

// Each function below is written once for every width: two or four doubles,
// four or eight floats, the same operations in each lane (the wider ones for
// the wide encoding alone). Its coefficients come from the table of its width.
template <typename V>
VORN_HOT const auto& tableFor() noexcept
{
    if constexpr (sizeof (V) == 16)
        return coefficientTable();
    else
        return wideCoefficientTable();
}

// The unsigned integers of a vector's lanes, for shifts into the sign bit.
template <typename V>
using BitsOf = std::conditional_t<sizeof (V) == 16, std::conditional_t<std::is_same_v<V, d2>, u2, u4>,
                                  std::conditional_t<std::is_same_v<V, d4>, ul4, std::uint32_t __attribute__ ((vector_size (32)))>>;

// 2^v − 1 in double, |v| < 1000: 2^k·(r·P(r)) + (2^k − 1), k = round (v), r = v − k; relative error ≤ 1.6e-15.
// 2^k for integers k, −1023 < k < 1024, is held in the low bits of k + shifter.
template <typename V>
VORN_HOT V exp2m1Fine (V v) noexcept
{
    const auto& k = tableFor<V>();
    const V shifted = v + k.shifter;
    const V r = v - (shifted - k.shifter);
    const V scale = (V) (((BitsOf<V>) shifted + 1023) << 52);
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V p01 = k.fine0 + r * k.fine1;
    const V p23 = k.fine2 + r * k.fine3;
    const V p45 = k.fine4 + r * k.fine5;
    const V p67 = k.fine6 + r * k.fine7;
    const V p89 = k.fine8 + r * k.fine9;
    const V p = (p01 + r2 * p23) + r4 * ((p45 + r2 * p67) + r4 * (p89 + r2 * k.fine10));
    return scale * (r * p) + (scale - k.one);
}

// 2^v − 1 in float, |v| < 126: as exp2m1Fine with P of degree 5; relative error ≤ 2.5e-7.
template <typename V>
VORN_HOT V exp2m1Float (V v) noexcept
{
    const auto& k = tableFor<V>();
    const V shifted = v + k.shifterF;
    const V r = v - (shifted - k.shifterF);
    const V scale = (V) (((BitsOf<V>) shifted + 127u) << 23);
    const V r2 = r * r;
    const V p = (k.quad0 + r * k.quad1) + r2 * ((k.quad2 + r * k.quad3) + r2 * (k.quad4 + r * k.quad5));
    return scale * (r * p) + (scale - k.unit);
}

// tanh (z) in float, any z: x·P(x²) / Q(x²), x = z limited to ±9; |error| ≤ 3.0e-7, tanh (0) = 0.
template <typename V>
VORN_HOT V tanhFast (V z) noexcept
{
    const auto& k = tableFor<V>();
    const V x = vmin (vmax (z, -k.tanhLimit), k.tanhLimit);
    const V s = x * x, s2 = s * s, s4 = s2 * s2;
    const V p = ((k.tanhP0 + s * k.tanhP1) + s2 * (k.tanhP2 + s * k.tanhP3)) + s4 * ((k.tanhP4 + s * k.tanhP5) + s2 * k.tanhP6);
    const V q = (k.unit + s * k.tanhQ1) + s2 * (k.tanhQ2 + s * k.tanhQ3);
    return x * p / q;
}

// sin (2π·p) in double, |p| < 2^50: u·Q(u²) for u = p − round (p) folded into [−1/4, 1/4]; |error| ≤ 7e-9.
template <typename V>
VORN_HOT V sin2Pi (V p) noexcept
{
    const auto& k = tableFor<V>();
    V u = p - ((p + k.shifter) - k.shifter); // [−1/2, 1/2]
    const V m = vabs (u);
    u = vcopysign (vmin (m, k.half - m), u); // sin (2π (1/2 − u)) = sin (2π u)
    const V s = u * u;
    const V s2 = s * s;
    const V q01 = k.sin0 + s * k.sin1;
    const V q23 = k.sin2 + s * k.sin3;
    const V q = q01 + s2 * (q23 + s2 * k.sin4);
    return u * q;
}
#pragma GCC diagnostic pop

// t − floor (t), exactly as the library gives it, any t (NaN for ±∞ and NaN).
VORN_HOT double fractional (double t) noexcept
{
    if (t >= 0.0 && t < 1.0)
        return t;
    if (t >= 1.0 && t < 2.0)
        return t - 1.0;
    const double a = std::fabs (t);
    if (! (a < 4503599627370496.0)) // 2^52 and beyond: integral, infinite or NaN
        return t - t;
    if (a >= 2251799813685248.0) // 2^51 to 2^52, where the shifter cannot round: a whole or a half
    {
        const double r = (a + 4503599627370496.0) - 4503599627370496.0; // nearest integer
        const double f = a - (r > a ? r - 1.0 : r);
        return t > 0.0 || f == 0.0 ? f : 1.0 - f;
    }
    const double r = (t + shifter) - shifter; // nearest integer
    return t - (r > t ? r - 1.0 : r);
}

// fmod (|v|, size) exactly, for an integer-valued size and |v| < 2^52: the quotient
// estimated by a division and corrected by one step either way; each |v| − k·size
// tried is exact where it lies in [0, size).
inline double remainderOfMagnitude (double v, double size) noexcept
{
    const double a = std::fabs (v);
    const double k = (a / size + shifter) - shifter; // nearest integer to the quotient
    double r = a - k * size;
    if (r < 0.0)
        r = a - (k - 1.0) * size;
    else if (r >= size)
        r = a - (k + 1.0) * size;
    return r;
}

// fmod (v, size), plus size if negative, exactly, for |v| < 2^52 (NaN beyond:
// a head there reads nothing). Positions lie within a history length or two of
// the ring, where a compare and an exact add or subtract give the result; further
// out (only with controls beyond their ranges) the remainder is taken in full.
VORN_HOT double wrap (double v, double size) noexcept
{
    if (v >= 0.0)
    {
        if (v < size)
            return v; // also keeps −0, as fmod does
        if (v < 2.0 * size)
            return v - size;
    }
    else if (v > -size)
    {
        return v + size;
    }
    if (! (std::fabs (v) < 4503599627370496.0)) // 2^52 and beyond, infinite or NaN
        return std::numeric_limits<double>::quiet_NaN();
    const double r = remainderOfMagnitude (v, size);
    if (v > 0.0)
        return r;
    return r == 0.0 ? -0.0 : -r + size; // fmod keeps the sign of v; then plus size
}

// wrap (v, size) in each lane, for v within (−size, 2·size): v + size where v < 0,
// v − size where v ≥ size (either sum is exact, or rounds as the add after fmod
// does); the same value, though −0 comes out as +0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // see f8 in Vectors.h
template <typename V>
VORN_HOT V wrapLanes (V v, V size) noexcept
{
    return v + either (masked (size, isLess (v, V {})), masked (-size, isAtMost (size, v)));
}
#pragma GCC diagnostic pop
} // namespace vorn::fast
