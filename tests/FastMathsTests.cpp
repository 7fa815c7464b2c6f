// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Each of the engine's fast functions against the standard library over its
// domain, with the bound its comment states; the wraps exactly. Every lane
// gets a value of its own, so a fault in one lane's arithmetic shows.
#include <gtest/gtest.h>

#include "engine/FastMaths.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using namespace vorn::simd;
using namespace vorn::fast;

constexpr long double ln2 = 0.693147180559945309417232121458176568L;
constexpr long double twoPiL = 6.283185307179586476925286766559005768L;

// Points spread evenly over [lo, hi], both ends included, and a denser run over
// the part of the domain that the engine uses most.
std::vector<double> pointsOver (double lo, double hi, double usedLo, double usedHi)
{
    std::vector<double> v;
    for (int i = 0; i <= 20000; ++i)
        v.push_back (lo + (hi - lo) * i / 20000.0);
    for (int i = 0; i <= 20000; ++i)
        v.push_back (usedLo + (usedHi - usedLo) * i / 20000.0);
    return v;
}

struct Approximation
{
    const char* name;
    double lo, hi, usedLo, usedHi;
    bool relative;
    double bound;                                                 // as the function's comment states
    std::function<std::vector<double> (const double* four)> fast; // four inputs, one per lane (two-lane functions take two calls)
    std::function<long double (double)> exact;
};

std::vector<double> fourOf (f4 v) { return { v[0], v[1], v[2], v[3] }; }

const Approximation approximations[] {
    { "exp2m1Fine", -1000.0, 1000.0, -2.0, 2.0, true, 1.6e-15,
      [] (const double* v) {
          const d2 a = exp2m1Fine (d2 { v[0], v[1] }), b = exp2m1Fine (d2 { v[2], v[3] });
          return std::vector<double> { a[0], a[1], b[0], b[1] };
      },
      [] (double v) { return std::expm1l ((long double) v * ln2); } },
    { "exp2m1Float", -125.0, 125.0, -4.1, 6.5, true, 2.5e-7,
      [] (const double* v) { return fourOf (exp2m1Float (f4 { (float) v[0], (float) v[1], (float) v[2], (float) v[3] })); },
      [] (double v) { return std::expm1l ((long double) (float) v * ln2); } },
    { "tanhFast", -40.0, 40.0, -3.0, 3.0, false, 3.0e-7,
      [] (const double* v) { return fourOf (tanhFast (f4 { (float) v[0], (float) v[1], (float) v[2], (float) v[3] })); },
      [] (double v) { return std::tanh ((long double) (float) v); } },
    { "sin2Pi", -1.0e6, 1.0e6, -2.0, 2.0, false, 7.0e-9,
      [] (const double* v) {
          const d2 a = sin2Pi (d2 { v[0], v[1] }), b = sin2Pi (d2 { v[2], v[3] });
          return std::vector<double> { a[0], a[1], b[0], b[1] };
      },
      // p − round (p) is exact in double, so the reference reduces as the function does.
      [] (double p) { return std::sin (twoPiL * (long double) (p - std::nearbyint (p))); } },
};

bool sameValue (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); }
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b)); }

// Values where wraps and fractions turn: integers, their neighbours, signed
// zeros, the ring's edges, far out, and what is not a number.
std::vector<double> edgeValues (double size)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v { 0.0, -0.0, 0.5, 1.0, 2.0, 3.0, -1.0, -2.0, 1.0e-300, -1.0e-300, 4503599627370495.5,
                            -4503599627370495.5, 2251799813685248.0, -2251799813685248.0, 2251799813685248.5,
                            -2251799813685248.5, 3377699720527871.5, -3377699720527871.5, 4503599627370495.0, 1.0e20, -1.0e20, inf, -inf,
                            std::numeric_limits<double>::quiet_NaN(), size, -size, 2.0 * size, -2.0 * size, 3.0 * size,
                            size - 1.0e-9, -size + 1.0e-9, 2.0 * size - 1.0e-9, 4503599627370495.0, -4503599627370495.0 };
    for (double base : { 0.0, 1.0, -1.0, size, -size, 2.0 * size, 7.0 * size, -7.0 * size, 1.0e9, -1.0e9 })
        for (double d = 1.0e-12; d < 1.0; d *= 10.0)
            for (double s : { d, -d })
                v.push_back (base + s);
    for (int i = 0; i < 20000; ++i)
        v.push_back ((i - 10000) * 0.37 * size / 1000.0 + 0.000123 * i);
    return v;
}
} // namespace

TEST (FastMaths, ApproximationsStayWithinTheirStatedBounds)
{
    for (const auto& f : approximations)
    {
        SCOPED_TRACE (f.name);
        const auto points = pointsOver (f.lo, f.hi, f.usedLo, f.usedHi);
        double worst = 0.0, worstAt = 0.0;
        for (size_t i = 0; i + 4 <= points.size(); i += 4)
        {
            const double in[4] { points[i], points[i + 3], points[i + 1], points[i + 2] }; // lanes out of order
            const auto got = f.fast (in);
            for (int lane = 0; lane < 4; ++lane)
            {
                const long double want = f.exact (in[lane]);
                const long double diff = std::fabs ((long double) got[(size_t) lane] - want);
                const double error = (double) (f.relative ? (want == 0.0L ? (diff == 0.0L ? 0.0L : 1.0L) : diff / std::fabs (want)) : diff);
                if (! (error <= worst))
                {
                    worst = error;
                    worstAt = in[lane];
                }
            }
        }
        std::printf ("  %-11s worst %s error %.3g at %.9g (bound %.3g)\n", f.name, f.relative ? "relative" : "absolute",
                     worst, worstAt, f.bound);
        EXPECT_LE (worst, f.bound) << "at " << worstAt;
    }
}

TEST (FastMaths, ApproximationsKeepTheirFixedPoints)
{
    // A silent voice stays silent through the saturation and the feedback; the
    // limits of tanh are reached, not passed; the rate at x = 0.5 is exactly 1.
    const float inf = std::numeric_limits<float>::infinity();
    const f4 t = tanhFast (f4 { 0.0f, -0.0f, inf, -inf });
    EXPECT_EQ (t[0], 0.0f);
    EXPECT_EQ (t[1], 0.0f);
    EXPECT_NEAR (t[2], 1.0f, 1.2e-7f);
    EXPECT_NEAR (t[3], -1.0f, 1.2e-7f);
    EXPECT_LE (std::fabs (t[2]), 1.0f + 1.2e-7f);
    const d2 e = exp2m1Fine (d2 { 0.0, 1.0 });
    EXPECT_EQ (e[0], 0.0);
    EXPECT_EQ (e[1], 1.0);
    const d2 s = sin2Pi (d2 { 0.0, 0.25 });
    EXPECT_EQ (s[0], 0.0);
    EXPECT_NEAR (s[1], 1.0, 7.0e-9);
}

// The wraps place the heads, where a position off by 1e-6 samples already
// shows, so they must give what the library gives, bit for bit.
TEST (FastMaths, WrapsAreExact)
{
    for (double size : { 110258.0, 240008.0, 480008.0, 7.0 })
    {
        SCOPED_TRACE (size);
        long checked = 0;
        for (double v : edgeValues (size))
        {
            const double t = v;
            EXPECT_TRUE (sameValue (fractional (t), t - std::floor (t))) << t;

            double want = std::fmod (v, size);
            if (want < 0.0)
                want += size;
            if (std::fabs (v) < 4503599627370496.0)
            {
                EXPECT_TRUE (sameBits (wrap (v, size), want)) << v << ": " << wrap (v, size) << " against " << want;
                EXPECT_TRUE (sameBits (remainderOfMagnitude (v, size), std::fmod (std::fabs (v), size))) << v;
                ++checked;
            }
            else
            {
                EXPECT_TRUE (std::isnan (wrap (v, size))) << v << ": beyond 2^52 a head reads nothing";
            }

            if (v > -size && v < 2.0 * size)
            {
                const d2 pair = wrapLanes (d2 { v, -v * 0.5 }, D (size));
                EXPECT_TRUE (sameValue (pair[0], wrap (v, size))) << v;
                if (-v * 0.5 > -size && -v * 0.5 < 2.0 * size)
                {
                    EXPECT_TRUE (sameValue (pair[1], wrap (-v * 0.5, size))) << v;
                }
            }
        }
        EXPECT_GT (checked, 20000);
    }
}
