// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "WarpEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// How process() stays cheap without changing the sound:
// - quantities that depend only on the sample rate are computed in prepare();
// - quantities whose smoothed inputs did not change since the previous frame are
//   reused (a smoothed control that has settled stays bit for bit constant);
// - remainders of positions that lie within two history lengths are taken by an
//   exact compare-and-add instead of fmod;
// - the two channels, and the smoothed controls, run side by side in the lanes
//   of a short vector (the compiler's generic vector extension), operation for
//   operation as in scalar code, so the results are the same;
// - the sines, exponentials and tanh run on short polynomials evaluated in
//   double, accurate to well below the precision of the float results they feed;
// - the frame's path makes no library calls (the compiler would keep its values
//   in memory around them); the two that remain, for the drive and the output
//   gain, run out of line only when their controls move.
//
// The vector types need GCC or Clang (on any target: without SIMD hardware the
// compiler splits them into scalar code).

namespace
{
// The helpers below are small and called once or twice per frame; they must be
// inlined into process() or call overhead and spills outweigh their work.
#define VORN_HOT inline __attribute__ ((always_inline))

using f4 = float __attribute__ ((vector_size (16)));
using i4 = std::int32_t __attribute__ ((vector_size (16)));
using d2 = double __attribute__ ((vector_size (16)));
using l2 = std::int64_t __attribute__ ((vector_size (16)));

// Constants in every lane. Written out, not as a scalar in a vector expression:
// GCC would broadcast such a scalar at run time, and spill the result.
constexpr d2 D (double v) noexcept { return d2 { v, v }; }
constexpr f4 F (float v) noexcept { return f4 { v, v, v, v }; }
constexpr l2 L (std::int64_t v) noexcept { return l2 { v, v }; }


constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double log2e = 1.4426950408889634;       // 1 / ln 2
constexpr double log2ToneBase = 6.473931133297963; // log2 (88.888885f)
constexpr std::int64_t signBit = std::numeric_limits<std::int64_t>::min();

// Rounds to the nearest integer for |v| < 2^51 (adding 2^52 + 2^51 leaves no
// fraction bits) and leaves that integer in the low mantissa bits.
constexpr double shifter = 6755399441055744.0;

VORN_HOT float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

VORN_HOT float limit4 (float v) noexcept { return std::min (4.0f, std::max (-4.0f, v)); }

// Element-wise std::min / std::max with the library's exact semantics:
// min (a, b) = b < a ? b : a, max (a, b) = a < b ? b : a. SSE's min and max
// instructions are exactly these with the operands swapped.
#if defined(__SSE2__)
VORN_HOT f4 vmin (f4 a, f4 b) noexcept { return _mm_min_ps (b, a); }
VORN_HOT f4 vmax (f4 a, f4 b) noexcept { return _mm_max_ps (b, a); }
VORN_HOT d2 vmin (d2 a, d2 b) noexcept { return _mm_min_pd (b, a); }
VORN_HOT d2 vmax (d2 a, d2 b) noexcept { return _mm_max_pd (b, a); }
#else
VORN_HOT f4 vmin (f4 a, f4 b) noexcept { return b < a ? b : a; }
VORN_HOT f4 vmax (f4 a, f4 b) noexcept { return a < b ? b : a; }
VORN_HOT d2 vmin (d2 a, d2 b) noexcept { return b < a ? b : a; }
VORN_HOT d2 vmax (d2 a, d2 b) noexcept { return a < b ? b : a; }
#endif



float dbToGain (float db) noexcept
{
#if defined(__GLIBC__)
    return ::exp10f (db / 20.0f);
#else
    return std::pow (10.0f, db / 20.0f);
#endif
}


VORN_HOT d2 vabs (d2 v) noexcept { return (d2) ((l2) v & L (~signBit)); }
VORN_HOT d2 vcopysign (d2 magnitude, d2 sign) noexcept
{
    return (d2) (((l2) magnitude & L (~signBit)) | ((l2) sign & L (signBit)));
}

// Lanes 0 and 1 between float and double, and two floats into lanes 0 and 1.
#if defined(__SSE2__)
VORN_HOT f4 lanesOf (d2 v) noexcept { return _mm_cvtpd_ps (v); }
VORN_HOT d2 lanesToPair (f4 v) noexcept { return _mm_cvtps_pd (v); }
VORN_HOT f4 lanes (float a, float b) noexcept { return _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)); }
#else
VORN_HOT f4 lanesOf (d2 v) noexcept { return f4 { (float) v[0], (float) v[1], 0.0f, 0.0f }; }
VORN_HOT d2 lanesToPair (f4 v) noexcept { return d2 { (double) v[0], (double) v[1] }; }
VORN_HOT f4 lanes (float a, float b) noexcept { return f4 { a, b, 0.0f, 0.0f }; }
#endif


// The polynomial constants, read through a pointer the compiler cannot see
// through: it would otherwise rebuild each from a scalar (two instructions)
// instead of using it straight from memory.
struct Constants
{
    d2 shifter, coarse0, coarse1, coarse2, coarse3, coarse4, coarse5, coarse6;
    d2 one, fine0, fine1, fine2, fine3, fine4, fine5, fine6, fine7, fine8, fine9, fine10;
    d2 tanhLimit, twoLog2e, two, half;
    d2 sin0, sin1, sin2, sin3, sin4, sin5, sin6;
    d2 zero, fadeShare, fadeMaximum;
    f4 limitHigh, limitLow, tapeShare, reverseShare, unit;
};

alignas (16) const Constants constants {
    D (shifter),
    D (0.6931471805599456),
    D (0.24022650922288902),
    D (0.055504108839090245),
    D (0.00961805667850208),
    D (0.0013333502386489368),
    D (0.0001546144470613139),
    D (1.5297323703375044e-05),
    D (1.0),
    D (0.6931471805599453),
    D (0.24022650695909661),
    D (0.055504108664822395),
    D (0.009618129107854917),
    D (0.0013333558150802364),
    D (0.0001540353004569087),
    D (1.5252725368306777e-05),
    D (1.3215675277355001e-06),
    D (1.0183066478930415e-07),
    D (7.0279136046089915e-09),
    D (3.5189176824959844e-10),
    D (9.5),
    D (2.0 * log2e),
    D (2.0),
    D (0.5),
    D (6.283185307179267),
    D (-41.341702239903924),
    D (81.6052491490648),
    D (-76.70584754602584),
    D (42.05813492195947),
    D (-15.081483840942383),
    D (3.6658586774553568),
    D (0.0),
    D (0.12),
    D (180.0),
    F (4.0f),
    F (-4.0f),
    F (0.45f),
    F (0.55f),
    F (1.0f),
};

VORN_HOT const Constants& constantTable() noexcept
{
    const Constants* t = &constants;
    asm ("" : "+r" (t));
    return *t;
}

// std::min (4, std::max (-4, v)) in each lane.
VORN_HOT f4 limit4 (f4 v) noexcept
{
    const Constants& k = constantTable();
    return vmin (k.limitHigh, vmax (k.limitLow, v));
}

// 2^k for the integers k held in the low bits of (k + shifter).
VORN_HOT d2 powerOfTwo (d2 shifted) noexcept { return (d2) (((l2) shifted + L (1023)) << 52); }

// 2^v - 1 for |v| < 1000, relative error about 3e-10: Chebyshev fit of
// (2^r - 1) / r on [-0.5, 0.5], evaluated by Estrin's scheme for a short chain.
VORN_HOT d2 exp2m1Coarse (d2 v) noexcept
{
    const Constants& k = constantTable();
    const d2 shifted = v + k.shifter;
    const d2 r = v - (shifted - k.shifter);
    const d2 scale = powerOfTwo (shifted);
    const d2 r2 = r * r;
    const d2 p01 = k.coarse0 + r * k.coarse1;
    const d2 p23 = k.coarse2 + r * k.coarse3;
    const d2 p45 = k.coarse4 + r * k.coarse5;
    const d2 p = p01 + r2 * (p23 + r2 * (p45 + r2 * k.coarse6));
    return scale * (r * p) + (scale - k.one); // no cancellation near v = 0
}

// 2^v - 1 for |v| < 1000, relative error about 2e-15 (degree-10 fit).
VORN_HOT d2 exp2m1Fine (d2 v) noexcept
{
    const Constants& k = constantTable();
    const d2 shifted = v + k.shifter;
    const d2 r = v - (shifted - k.shifter);
    const d2 scale = powerOfTwo (shifted);
    const d2 r2 = r * r;
    const d2 r4 = r2 * r2;
    const d2 p01 = k.fine0 + r * k.fine1;
    const d2 p23 = k.fine2 + r * k.fine3;
    const d2 p45 = k.fine4 + r * k.fine5;
    const d2 p67 = k.fine6 + r * k.fine7;
    const d2 p89 = k.fine8 + r * k.fine9;
    const d2 p = (p01 + r2 * p23) + r4 * ((p45 + r2 * p67) + r4 * (p89 + r2 * k.fine10));
    return scale * (r * p) + (scale - k.one);
}

// tanh of two values, as expm1 (2|z|) / (expm1 (2|z|) + 2): relative error about
// 3e-10, far below float precision. |z| above 9.5 gives exactly 1 once rounded
// to float, as tanhf does; 0 gives 0.
VORN_HOT d2 tanhPair (d2 z) noexcept
{
    const Constants& k = constantTable();
    const d2 a = vmin (vabs (z), k.tanhLimit);
    const d2 em1 = exp2m1Coarse (a * k.twoLog2e);
    return vcopysign (em1 / (em1 + k.two), z);
}

// sin (2 pi p) for two phases of magnitude below 2^50; absolute error below 1e-13.
VORN_HOT d2 sin2PiPair (d2 p) noexcept
{
    const Constants& k = constantTable();
    d2 u = p - ((p + k.shifter) - k.shifter);  // [-0.5, 0.5]
    const d2 m = vabs (u);
    u = vcopysign (vmin (m, k.half - m), u);  // sin (2 pi (1/2 - u)) = sin (2 pi u)
    const d2 s = u * u;
    const d2 s2 = s * s;
    const d2 q01 = k.sin0 + s * k.sin1;
    const d2 q23 = k.sin2 + s * k.sin3;
    const d2 q45 = k.sin4 + s * k.sin5;
    const d2 q = (q01 + s2 * q23) + (s2 * s2) * (q45 + s2 * k.sin6);
    return u * q;
}

// t - floor (t), exactly, without a library call (a call anywhere in process()
// makes the compiler keep its values in memory around it).
VORN_HOT double fractional (double t) noexcept
{
    if (t >= 0.0 && t < 1.0)
        return t;
    if (t >= 1.0 && t < 2.0)
        return t - 1.0;
    if (! (std::fabs (t) < 2251799813685248.0)) // 2^51: integral, infinite or NaN
        return t - t;
    const double r = (t + shifter) - shifter; // nearest integer
    return t - (r > t ? r - 1.0 : r);
}

// The exact remainder of |v| by the integer-valued size (what fmod returns),
// for |v| < 2^52, without a library call: the quotient is estimated by a
// division and corrected by one step either way; each v − k·size tried is
// exact where it lies in [0, size).
double remainderOfMagnitude (double v, double size) noexcept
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

// fmod (v, size), plus size if negative, exactly as the library gives it.
// Positions lie within a history length or two of the ring, where a compare and
// an exact add or subtract give the same result; further out (only with
// controls beyond their ranges) the remainder is taken in full.
VORN_HOT double wrap (double v, double size) noexcept
{
    if (v >= 0.0)
    {
        if (v < size)
            return v; // also keeps -0, as fmod does
        if (v < 2.0 * size)
            return v - size;
    }
    else if (v > -size)
    {
        return v + size;
    }
    if (! (std::fabs (v) < 4503599627370496.0)) // 2^52 and beyond, infinite or NaN: read nothing
        return std::numeric_limits<double>::quiet_NaN();
    const double r = remainderOfMagnitude (v, size);
    if (v > 0.0)
        return r;
    return r == 0.0 ? -0.0 : -r + size; // fmod keeps the sign of v; then plus size
}

// One read head for this frame: its two slots, the interpolation weight, and
// whether it lies inside what has been recorded since prepare (never the slot
// being written). Both channels read through the same head.
struct Head
{
    std::int32_t i, next;
    f4 f, oneMinusF; // the weight in every lane
    bool valid;
};

VORN_HOT Head locate (double position, std::int32_t w, double filled, std::int32_t n, double size) noexcept
{
    const double d = wrap ((double) w - position, size);

    double q = wrap (position, size);
    if (! (q < size))
        q = 0.0;

    Head h;
    h.valid = d >= 1.0 && d <= filled;
    h.i = (std::int32_t) q;
    h.next = h.i + 1 == n ? 0 : h.i + 1;
    const float f = (float) (q - (double) h.i);
    const float g = 1.0f - f;
    h.f = f4 { f, f, f, f };
    h.oneMinusF = f4 { g, g, g, g };
    return h;
}

// h[i]·(1 − f) + h[next]·f for the left and right history in lanes 0 and 1.
VORN_HOT f4 read (const float* left, const float* right, const Head& h) noexcept
{
    if (! h.valid)
        return f4 {};
    const f4 here = lanes (left[h.i], right[h.i]);
    const f4 there = lanes (left[h.next], right[h.next]);
    return here * h.oneMinusF + there * h.f;
}

// The float controls x .. output as two vectors of four; engage on its own.
static_assert (offsetof (WarpEngine::Controls, x) == 0 && offsetof (WarpEngine::Controls, dirt) == 16
                   && offsetof (WarpEngine::Controls, engage) == 32,
               "Controls must hold its floats contiguously");

VORN_HOT f4 loadControls (const WarpEngine::Controls& c, std::size_t offset) noexcept
{
    f4 v;
    std::memcpy (&v, reinterpret_cast<const unsigned char*> (&c) + offset, sizeof v);
    return v;
}

VORN_HOT void storeControls (WarpEngine::Controls& c, std::size_t offset, f4 v) noexcept
{
    std::memcpy (reinterpret_cast<unsigned char*> (&c) + offset, &v, sizeof v);
}


#if defined(__SSE2__)
// The four read heads of one frame, as locate() gives them, in lanes 0..3
// (tape A, tape B, reverse, stutter).
struct HeadLanes
{
    __m128i index, next, valid; // valid: all bits set or none
    f4 weight;
};

// v + size if v < 0, v − size if v ≥ size, else v itself, for v within
// (−size, 2·size): the exact results wrap() gives. The add of −0 in the
// middle case keeps v bit for bit, −0 included.
VORN_HOT d2 wrapPair (d2 v, d2 size, d2 negativeSize) noexcept
{
    const d2 below = (d2) (v < D (0.0));
    const d2 above = (d2) (v >= size);
    const d2 addend = _mm_or_pd (_mm_or_pd (_mm_and_pd (below, size), _mm_and_pd (above, negativeSize)),
                                 _mm_andnot_pd (below, D (-0.0)));
    return v + addend;
}

// All four heads of a frame; false if a position lies outside the range that
// the compare-and-add wrap covers (then locate() takes over).
VORN_HOT bool locateAll (d2 tapes, d2 others, std::int32_t w, double filled, std::int32_t n, double size, HeadLanes& out) noexcept
{
    const d2 sizes = D (size), negativeSizes = D (-size), twice = D (2.0 * size), write = D ((double) w);
    const d2 fromWrite0 = write - tapes, fromWrite1 = write - others;
    const d2 inside = _mm_and_pd (_mm_and_pd (_mm_and_pd ((d2) (fromWrite0 > negativeSizes), (d2) (fromWrite0 < twice)),
                                              _mm_and_pd ((d2) (tapes > negativeSizes), (d2) (tapes < twice))),
                                  _mm_and_pd (_mm_and_pd ((d2) (fromWrite1 > negativeSizes), (d2) (fromWrite1 < twice)),
                                              _mm_and_pd ((d2) (others > negativeSizes), (d2) (others < twice))));
    if (_mm_movemask_pd (inside) != 3)
        return false;

    const d2 d0 = wrapPair (fromWrite0, sizes, negativeSizes), d1 = wrapPair (fromWrite1, sizes, negativeSizes);
    d2 q0 = wrapPair (tapes, sizes, negativeSizes), q1 = wrapPair (others, sizes, negativeSizes);
    q0 = _mm_and_pd (q0, (d2) (q0 < sizes)); // not below the size: 0
    q1 = _mm_and_pd (q1, (d2) (q1 < sizes));
    const d2 recorded = D (filled), one = D (1.0);
    const d2 ok0 = _mm_and_pd ((d2) (d0 >= one), (d2) (d0 <= recorded));
    const d2 ok1 = _mm_and_pd ((d2) (d1 >= one), (d2) (d1 <= recorded));

    const __m128i i0 = _mm_cvttpd_epi32 (q0), i1 = _mm_cvttpd_epi32 (q1);
    const f4 f0 = _mm_cvtpd_ps (q0 - _mm_cvtepi32_pd (i0)), f1 = _mm_cvtpd_ps (q1 - _mm_cvtepi32_pd (i1));
    out.index = _mm_unpacklo_epi64 (i0, i1);
    const __m128i plusOne = _mm_add_epi32 (out.index, _mm_set1_epi32 (1));
    out.next = _mm_andnot_si128 (_mm_cmpeq_epi32 (plusOne, _mm_set1_epi32 (n)), plusOne);
    out.weight = _mm_movelh_ps (f0, f1);
    out.valid = _mm_castps_si128 (_mm_shuffle_ps (_mm_castpd_ps (ok0), _mm_castpd_ps (ok1), _MM_SHUFFLE (2, 0, 2, 0)));
    return true;
}
#endif

#undef VORN_HOT
// Starts a new reverse segment and a new stutter play where the current ones
// have run their length; a stutter slice is recaptured after four plays.
struct Segments
{
    double& reverseCount;
    double& reverseLength;
    double& reverseStart;
    double& stutterCount;
    double& stutterLength;
    double& stutterStart;
    std::int32_t& stutterRepeats;

    inline void restart (double segment, std::int32_t w) noexcept
    {
        if (reverseLength == 0.0 || reverseCount >= reverseLength)
        {
            reverseCount = 0.0;
            reverseLength = segment;
            reverseStart = (double) w - 1.0;
        }

        if (stutterLength == 0.0 || stutterCount >= stutterLength)
        {
            stutterLength = segment;
            stutterCount = 0.0;

            bool capture = stutterStart == 0.0;
            if (! capture)
            {
                const std::int32_t r = stutterRepeats;
                stutterRepeats = r + 1;
                capture = r >= 3;
            }

            if (capture)
            {
                stutterStart = (double) w - segment;
                stutterRepeats = 0;
            }
        }
    }
};
} // namespace

void WarpEngine::updateLevels() noexcept
{
    if (smoothed.dirt != driveKeyDirt)
    {
        driveKeyDirt = smoothed.dirt;
        drive = 1.0f + 15.0f * smoothed.dirt;
        driveNorm = std::sqrt (drive);
    }
    if (smoothed.output != gainKeyOutput)
    {
        gainKeyOutput = smoothed.output;
        outputGain = dbToGain (smoothed.output);
    }
}

void WarpEngine::prepare (double newSampleRate)
{
    // A rate no audio device runs at (zero, negative, not a number, or one
    // whose history could not be indexed) leaves the engine unprepared, so it
    // passes the cleaned dry signal instead of dividing by zero.
    if (! (newSampleRate >= 1.0 && newSampleRate <= 1.0e7))
    {
        historySize = 0;
        historyL.clear();
        historyR.clear();
        historyL.shrink_to_fit();
        historyR.shrink_to_fit();
        return;
    }

    sampleRate = newSampleRate;
    historySize = (std::int32_t) std::ceil (5.0 * sampleRate) + 8;

    historyL.assign ((size_t) historySize, 0.0f);
    historyR.assign ((size_t) historySize, 0.0f);

    tapePhase = chaosPhase = 0.0;
    reverseCount = stutterCount = 0.0;
    reverseStart = stutterStart = 0.0;
    reverseLength = stutterLength = 0.0;
    writeIndex = filled = stutterRepeats = 0;
    primed = false;
    smoothed = Controls {};
    toneL = toneR = 0.0f;
    feedbackL = feedbackR = 0.0f;
    modeWeights = { 1.0f, 0.0f, 0.0f, 0.0f };

    const double fs = sampleRate;
    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));
    sliceMinimum = 0.025 * fs;
    sliceMaximum = 0.75 * fs;
    segmentMinimum = 0.018 * fs;
    segmentMaximum = 0.9 * fs;
    cutoffMaximum = (float) (0.45 * fs);

    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    rateKeyX = toneKeyTone = driveKeyDirt = gainKeyOutput = nanF;
    tapeKeyRate = tapeKeySlice = nanD;
}

std::array<float, 2> WarpEngine::process (std::array<float, 2> in, const Controls& c)
{
    // Unprepared (a host that skips prepareToPlay): there is no history to read
    // or write, so pass the cleaned dry signal through.
    if (historySize <= 0 || historyL.size() != (size_t) historySize || historyR.size() != (size_t) historySize)
        return { limit4 (finiteOrZero (in[0])), limit4 (finiteOrZero (in[1])) };

    const double fs = sampleRate;
    const std::int32_t n = historySize;
    const std::int32_t w = writeIndex;
    const std::int32_t f = filled;

    if (! primed)
    {
        smoothed = c;
        primed = true;
    }

    // Control smoothing and the mode crossfade, s + a·(target − s) in each lane.
    const float a = smoothingCoefficient;
    f4 weights;
    {
        const f4 s0 = loadControls (smoothed, 0), s1 = loadControls (smoothed, 16);
        storeControls (smoothed, 0, s0 + a * (loadControls (c, 0) - s0));
        storeControls (smoothed, 16, s1 + a * (loadControls (c, 16) - s1));
        smoothed.engage += a * (c.engage - smoothed.engage);

        std::memcpy (&weights, modeWeights.data(), sizeof weights);
        const i4 selected = i4 { 0, 1, 2, 3 } == c.mode;
        const f4 target = (f4) (selected & (i4) constantTable().unit);
        weights += a * (target - weights);
        std::memcpy (modeWeights.data(), &weights, sizeof weights);
    }
    // Drive and output gain use library calls; done here, out of line, before
    // the frame's values are live, and only when their controls moved.
    if (smoothed.dirt != driveKeyDirt || smoothed.output != gainKeyOutput)
        updateLevels();

    const Controls s = smoothed; // a copy: the history writes below cannot alias it

    double sliceLength = (double) s.window * 0.001 * fs;
    if (sliceLength < sliceMinimum)
        sliceLength = sliceMinimum;
    else
        sliceLength = std::min (sliceLength, sliceMaximum);

    // The rate 2^((x − 0.5)·4) and the tone's 88.888885^tone share one evaluation.
    const bool rateChanged = s.x != rateKeyX;
    const bool toneChanged = s.tone != toneKeyTone;
    if (rateChanged || toneChanged)
    {
        const d2 powers = exp2m1Fine (d2 { (s.x - 0.5) * 4.0, (double) s.tone * log2ToneBase }) + constantTable().one;
        if (rateChanged)
        {
            rateKeyX = s.x;
            rate = powers[0];
            const float x2 = s.x * s.x;
            chaosStep = (18.0 + 1500.0 * (double) x2) / fs;
        }
        if (toneChanged)
        {
            toneKeyTone = s.tone;
            float cutoff = 180.0f * (float) powers[1];
            cutoff = std::min (cutoff, cutoffMaximum);
            // k = 1 − exp (−2π·fc / fs) = −expm1 (−2π·fc / fs), without cancellation.
            toneCoefficient = (float) -exp2m1Coarse (d2 { log2e * (-twoPi * (double) cutoff / fs), 0.0 })[0];
        }
    }
    const double e = rate;

    double segment = (1.35 - s.x) * sliceLength;
    if (segment < segmentMinimum)
        segment = segmentMinimum;
    else
        segment = std::min (segment, segmentMaximum);

    Segments { reverseCount, reverseLength, reverseStart, stutterCount, stutterLength, stutterStart, stutterRepeats }
        .restart (segment, w);

    const double phaseA = tapePhase;
    const double phaseB = fractional (phaseA + 0.5);

    // cos (2π·tapePhase) as a sine a quarter cycle on, and the chaos sine.
    const d2 sines = sin2PiPair (d2 { phaseA + 0.25, chaosPhase });
    const float gainA = (float) (0.5 - 0.5 * sines[0]);
    const float gainB = 1.0f - gainA;
    const float chaosGain = 0.3f + 0.7f * (float) sines[1];

    // Segment fades, reverse and stutter side by side.
    const d2 lengths { reverseLength, stutterLength };
    const d2 counts { reverseCount, stutterCount };
    const Constants& kf = constantTable();
    const d2 fades = vmin (kf.one, vmax (kf.zero, vmin (lengths - counts, counts) / vmin (kf.fadeShare * lengths, kf.fadeMaximum)));
    const float fadeR = (float) fades[0];
    const float fadeS = (float) fades[1];

    Head heads[4];
    {
        const double size = (double) n;
        const double recorded = (double) f;
        const double uA = e >= 1.0 ? 1.0 - phaseA : phaseA;
        const double uB = e >= 1.0 ? 1.0 - phaseB : phaseB;
        heads[0] = locate ((double) w - (uA * sliceLength + 8.0), w, recorded, n, size);
        heads[1] = locate ((double) w - (uB * sliceLength + 8.0), w, recorded, n, size);
        heads[2] = locate (reverseStart - reverseCount * e, w, recorded, n, size);
        heads[3] = locate (stutterStart + stutterCount, w, recorded, n, size);
    }

    const float driveNow = drive, driveNormNow = driveNorm, gain = outputGain, k = toneCoefficient;
    const float m = std::min (1.0f, std::max (0.0f, s.y * s.mix * s.engage));

    // From here on the lanes are (left, right).
    const f4 dry { finiteOrZero (in[0]), finiteOrZero (in[1]), 0.0f, 0.0f };
    const f4 feedbackState { feedbackL, feedbackR, 0.0f, 0.0f };
    f4 toneState { toneL, toneR, 0.0f, 0.0f };

    // Record before reading: a head may interpolate towards the slot written now.
    float* const left = historyL.data();
    float* const right = historyR.data();
    const f4 recorded = limit4 (dry + feedbackState * s.feedback);
    left[w] = recorded[0];
    right[w] = recorded[1];

    const f4 tape = gainA * read (left, right, heads[0]) + gainB * read (left, right, heads[1]);
    const f4 rev = read (left, right, heads[2]) * fadeR;
    const f4 stut = read (left, right, heads[3]) * fadeS;
    const f4 chaos = (constantTable().tapeShare * tape + constantTable().reverseShare * rev) * chaosGain;
    const f4 wet = weights[0] * tape + weights[1] * rev + weights[2] * stut + weights[3] * chaos;

    // Dirt, tone and feedback.
    const f4 sat = lanesOf (tanhPair (lanesToPair (wet * driveNow))) / driveNormNow;
    toneState += k * (sat - toneState);
    const f4 fed = lanesOf (tanhPair (lanesToPair (toneState)));
    toneL = toneState[0];
    toneR = toneState[1];
    feedbackL = fed[0];
    feedbackR = fed[1];

    const f4 out = limit4 (gain * (dry * (1.0f - m) + toneState * m));

    if (e != tapeKeyRate || sliceLength != tapeKeySlice)
    {
        tapeKeyRate = e;
        tapeKeySlice = sliceLength;
        tapeStep = std::abs (1.0 - e) / sliceLength;
    }
    tapePhase = fractional (phaseA + tapeStep);
    chaosPhase = fractional (chaosPhase + chaosStep);

    reverseCount += 1.0;
    stutterCount += 1.0;
    writeIndex = w + 1 == n ? 0 : w + 1;
    filled = std::min (f + 1, n);

    return { out[0], out[1] };
}

// The run call does the per-frame work in passes over blocks of a few frames.
// The control path (smoothing, and everything derived from the smoothed
// controls, the phases, the segments and the read heads) does not depend on
// the audio, so it is computed for the whole block first, two or four frames
// or heads to a vector; then the audio runs frame by frame. Every quantity goes
// through the same operations as in the per-frame process(), each frame in its
// own lane, so the results are the same bit for bit.
void WarpEngine::process (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c)
{
    if (numFrames <= 0)
        return;

    if (historySize <= 0 || historyL.size() != (size_t) historySize || historyR.size() != (size_t) historySize)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            const float l = inL[i], r = inR[i]; // both before any write: buffers may be shared
            outL[i] = limit4 (finiteOrZero (l));
            outR[i] = limit4 (finiteOrZero (r));
        }
        return;
    }

    if (! primed)
    {
        smoothed = c;
        primed = true;
    }

    // The state lives in locals for the run: the buffers and the history
    // writes could alias members, which would force every value through memory.
    const double fs = sampleRate;
    const std::int32_t n = historySize;
    const double size = (double) n;
    const float a = smoothingCoefficient;
    const Constants& kc = constantTable();
    const d2 fsPair = D (fs);
    const d2 sliceMin = D (sliceMinimum), sliceMax = D (sliceMaximum);
    const d2 segmentMin = D (segmentMinimum), segmentMax = D (segmentMaximum);
    const f4 cutoffMax = F (cutoffMaximum);

    const f4 target0 = loadControls (c, 0), target1 = loadControls (c, 16);
    const float targetEngage = c.engage;
    const f4 targetWeights = (f4) ((i4 { 0, 1, 2, 3 } == c.mode) & (i4) kc.unit);

    f4 s0 = loadControls (smoothed, 0), s1 = loadControls (smoothed, 16);
    float engage = smoothed.engage;
    f4 weights;
    std::memcpy (&weights, modeWeights.data(), sizeof weights);

    double phaseA = tapePhase, chaos = chaosPhase;
    double revCount = reverseCount, stutCount = stutterCount;
    double revStart = reverseStart, stutStart = stutterStart;
    double revLength = reverseLength, stutLength = stutterLength;
    std::int32_t w = writeIndex, f = filled, repeats = stutterRepeats;
    f4 toneState { toneL, toneR, 0.0f, 0.0f };
    f4 feedbackState { feedbackL, feedbackR, 0.0f, 0.0f };
    float keyDirt = driveKeyDirt, keyOutput = gainKeyOutput;
    float driveNow = drive, driveNormNow = driveNorm, gainNow = outputGain;

    float* const left = historyL.data();
    float* const right = historyR.data();

    constexpr int blockSize = 16; // a multiple of 4: the passes take frames in pairs and fours
    alignas (16) f4 s0At[blockSize], s1At[blockSize], weightsAt[blockSize];
    alignas (16) float engages[blockSize], mixes[blockSize], drives[blockSize], driveNorms[blockSize], gains[blockSize];
    alignas (16) float toneK[blockSize], gainsA[blockSize], chaosGains[blockSize], fadesR[blockSize], fadesS[blockSize];
    alignas (16) double slices[blockSize], rates[blockSize], segments[blockSize], tapeSteps[blockSize], chaosSteps[blockSize];
    alignas (16) double phasesA[blockSize], chaosPhases[blockSize], positions[blockSize][4];
    alignas (16) std::int32_t writes[blockSize], recordedAt[blockSize];
    struct Heads
    {
        alignas (16) std::int32_t index[4];
        alignas (16) std::int32_t next[4];
        alignas (16) std::int32_t valid[4];
        alignas (16) float weight[4];
        alignas (16) float oneMinusWeight[4];
    };
    alignas (16) Heads headsAt[blockSize];
#if defined(__SSE2__)
    // Per head (1 − f, 1 − f, f, f), or zeros for a head that reads nothing:
    // the weights of (left[i], right[i], left[i + 1], right[i + 1]).
    alignas (16) f4 pairWeights[blockSize][4];
    bool adjacent[blockSize]; // no head's next slot wraps around to 0
#endif

    for (int begin = 0; begin < numFrames; begin += blockSize)
    {
        const int count = std::min (blockSize, numFrames - begin);

        // Smoothing: a recursion, frame by frame. Past the end of the run the
        // last frame's values repeat, to keep the lanes ordinary.
        for (int j = 0; j < blockSize; ++j)
        {
            if (j < count)
            {
                s0 += a * (target0 - s0);
                s1 += a * (target1 - s1);
                engage += a * (targetEngage - engage);
                weights += a * (targetWeights - weights);

                if (s1[0] != keyDirt || s1[3] != keyOutput)
                {
                    storeControls (smoothed, 16, s1);
                    updateLevels();
                    keyDirt = s1[0];
                    keyOutput = s1[3];
                    driveNow = drive;
                    driveNormNow = driveNorm;
                    gainNow = outputGain;
                }
            }
            s0At[j] = s0;
            s1At[j] = s1;
            engages[j] = engage;
            weightsAt[j] = weights;
            drives[j] = driveNow;
            driveNorms[j] = driveNormNow;
            gains[j] = gainNow;
        }

        // Wet share, four frames at a time.
        for (int j = 0; j < blockSize; j += 4)
        {
            const f4 y { s0At[j][1], s0At[j + 1][1], s0At[j + 2][1], s0At[j + 3][1] };
            const f4 mx { s1At[j][2], s1At[j + 1][2], s1At[j + 2][2], s1At[j + 3][2] };
            f4 en;
            std::memcpy (&en, engages + j, sizeof en);
            const f4 m = vmin (kc.unit, vmax (F (0.0f), y * mx * en));
            std::memcpy (mixes + j, &m, sizeof m);
        }

        // Slice, rate, segment, tone coefficient and the phase steps, two frames at a time.
        for (int j = 0; j < blockSize; j += 2)
        {
            const f4 xf { s0At[j][0], s0At[j + 1][0], 0.0f, 0.0f };
            const d2 x = lanesToPair (xf);
            const d2 win = lanesToPair (f4 { s0At[j][2], s0At[j + 1][2], 0.0f, 0.0f });
            const d2 tone = lanesToPair (f4 { s1At[j][1], s1At[j + 1][1], 0.0f, 0.0f });

            d2 slice = win * D (0.001) * fsPair;
            slice = slice < sliceMin ? sliceMin : vmin (slice, sliceMax);

            const d2 e = exp2m1Fine ((x - D (0.5)) * D (4.0)) + kc.one;
            const d2 power = exp2m1Fine (tone * D (log2ToneBase)) + kc.one;

            const d2 chaosStep = (D (18.0) + D (1500.0) * lanesToPair (xf * xf)) / fsPair;

            f4 cutoff = F (180.0f) * lanesOf (power);
            cutoff = vmin (cutoff, cutoffMax);
            const f4 kf = lanesOf (-exp2m1Coarse (D (log2e) * (D (-twoPi) * lanesToPair (cutoff) / fsPair)));

            d2 segment = (D (1.35) - x) * slice;
            segment = segment < segmentMin ? segmentMin : vmin (segment, segmentMax);

            const d2 tapeStep = vabs (kc.one - e) / slice;

            std::memcpy (slices + j, &slice, sizeof slice);
            std::memcpy (rates + j, &e, sizeof e);
            std::memcpy (segments + j, &segment, sizeof segment);
            std::memcpy (tapeSteps + j, &tapeStep, sizeof tapeStep);
            std::memcpy (chaosSteps + j, &chaosStep, sizeof chaosStep);
            toneK[j] = kf[0];
            toneK[j + 1] = kf[1];
        }

        // Phases, segments and the heads' positions: recursions again.
        for (int j = 0; j < blockSize; ++j)
        {
            phasesA[j] = phaseA;
            chaosPhases[j] = chaos;
            if (j >= count)
            {
                fadesR[j] = fadesS[j] = 0.0f;
                for (auto& p : positions[j])
                    p = 0.0;
                writes[j] = w;
                recordedAt[j] = f;
                continue;
            }

            const double segment = segments[j];
            Segments { revCount, revLength, revStart, stutCount, stutLength, stutStart, repeats }.restart (segment, w);

            const d2 lengths { revLength, stutLength };
            const d2 counts { revCount, stutCount };
            const f4 fades = lanesOf (vmin (kc.one, vmax (kc.zero, vmin (lengths - counts, counts) / vmin (kc.fadeShare * lengths, kc.fadeMaximum))));
            fadesR[j] = fades[0];
            fadesS[j] = fades[1];

            const double e = rates[j];
            const double sliceLength = slices[j];
            const double phaseB = fractional (phaseA + 0.5);
            const double uA = e >= 1.0 ? 1.0 - phaseA : phaseA;
            const double uB = e >= 1.0 ? 1.0 - phaseB : phaseB;
            positions[j][0] = (double) w - (uA * sliceLength + 8.0);
            positions[j][1] = (double) w - (uB * sliceLength + 8.0);
            positions[j][2] = revStart - revCount * e;
            positions[j][3] = stutStart + stutCount;
            writes[j] = w;
            recordedAt[j] = f;

            phaseA = fractional (phaseA + tapeSteps[j]);
            chaos = fractional (chaos + chaosSteps[j]);
            revCount += 1.0;
            stutCount += 1.0;
            w = w + 1 == n ? 0 : w + 1;
            f = std::min (f + 1, n);
        }

        // Tape crossfade and chaos gain, two frames at a time.
        for (int j = 0; j < blockSize; j += 2)
        {
            const d2 pa { phasesA[j], phasesA[j + 1] };
            const d2 pc { chaosPhases[j], chaosPhases[j + 1] };
            const f4 gA = lanesOf (D (0.5) - D (0.5) * sin2PiPair (pa + D (0.25)));
            const f4 g = F (0.3f) + F (0.7f) * lanesOf (sin2PiPair (pc));
            gainsA[j] = gA[0];
            gainsA[j + 1] = gA[1];
            chaosGains[j] = g[0];
            chaosGains[j + 1] = g[1];
        }

        // The read heads, four to a frame.
        for (int j = 0; j < count; ++j)
        {
            Heads& h = headsAt[j];
            const double recorded = (double) recordedAt[j];
#if defined(__SSE2__)
            HeadLanes lanes4;
            if (locateAll (d2 { positions[j][0], positions[j][1] }, d2 { positions[j][2], positions[j][3] }, writes[j], recorded, n,
                           size, lanes4))
            {
                _mm_store_si128 (reinterpret_cast<__m128i*> (h.index), lanes4.index);
                _mm_store_si128 (reinterpret_cast<__m128i*> (h.next), lanes4.next);
                _mm_store_si128 (reinterpret_cast<__m128i*> (h.valid), lanes4.valid);
                std::memcpy (h.weight, &lanes4.weight, sizeof lanes4.weight);
            }
            else
#endif
            {
                for (int k = 0; k < 4; ++k)
                {
                    const Head one = locate (positions[j][k], writes[j], recorded, n, size);
                    h.index[k] = one.i;
                    h.next[k] = one.next;
                    h.weight[k] = one.f[0];
                    h.valid[k] = one.valid ? -1 : 0;
                }
            }
            f4 weight;
            std::memcpy (&weight, h.weight, sizeof weight);
            const f4 oneMinus = kc.unit - weight;
            std::memcpy (h.oneMinusWeight, &oneMinus, sizeof oneMinus);
#if defined(__SSE2__)
            const __m128i valid = _mm_load_si128 (reinterpret_cast<const __m128i*> (h.valid));
            const __m128i index = _mm_load_si128 (reinterpret_cast<const __m128i*> (h.index));
            adjacent[j] = _mm_movemask_epi8 (_mm_cmpeq_epi32 (index, _mm_set1_epi32 (n - 1))) == 0;
            pairWeights[j][0] = _mm_and_ps (_mm_shuffle_ps (oneMinus, weight, _MM_SHUFFLE (0, 0, 0, 0)),
                                            _mm_castsi128_ps (_mm_shuffle_epi32 (valid, _MM_SHUFFLE (0, 0, 0, 0))));
            pairWeights[j][1] = _mm_and_ps (_mm_shuffle_ps (oneMinus, weight, _MM_SHUFFLE (1, 1, 1, 1)),
                                            _mm_castsi128_ps (_mm_shuffle_epi32 (valid, _MM_SHUFFLE (1, 1, 1, 1))));
            pairWeights[j][2] = _mm_and_ps (_mm_shuffle_ps (oneMinus, weight, _MM_SHUFFLE (2, 2, 2, 2)),
                                            _mm_castsi128_ps (_mm_shuffle_epi32 (valid, _MM_SHUFFLE (2, 2, 2, 2))));
            pairWeights[j][3] = _mm_and_ps (_mm_shuffle_ps (oneMinus, weight, _MM_SHUFFLE (3, 3, 3, 3)),
                                            _mm_castsi128_ps (_mm_shuffle_epi32 (valid, _MM_SHUFFLE (3, 3, 3, 3))));
#endif
        }

        // The audio, frame by frame.
        for (int j = 0; j < count; ++j)
        {
            const int frame = begin + j;
            const float rawL = inL[frame], rawR = inR[frame]; // both before any write: buffers may be shared
            const Heads& h = headsAt[j];
            const auto readHead = [&] (int k)
            {
                if (! h.valid[k])
                    return f4 {};
                const float fk = h.weight[k];
                const float gk = h.oneMinusWeight[k];
                const f4 here = lanes (left[h.index[k]], right[h.index[k]]);
                const f4 there = lanes (left[h.next[k]], right[h.next[k]]);
                return here * f4 { gk, gk, gk, gk } + there * f4 { fk, fk, fk, fk };
            };

            const float m = mixes[j];
            const f4 dry { finiteOrZero (rawL), finiteOrZero (rawR), 0.0f, 0.0f };

            // Record before reading: a head may interpolate towards the slot written now.
            const f4 recorded = limit4 (dry + feedbackState * s0At[j][3]);
            left[writes[j]] = recorded[0];
            right[writes[j]] = recorded[1];

            f4 voices[4];
#if defined(__SSE2__)
            if (adjacent[j])
            {
                // Both slots of a head in one load per channel. A head that reads
                // nothing has zero weights: it gives a zero whose sign may differ
                // from the one the per-frame call gives, which no later step can
                // tell apart (the filter state absorbs it).
                for (int k = 0; k < 4; ++k)
                {
                    const std::int32_t i = h.index[k];
                    const __m128 l = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (left + i)));
                    const __m128 r = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (right + i)));
                    const f4 terms = _mm_unpacklo_ps (l, r) * pairWeights[j][k];
                    voices[k] = terms + _mm_movehl_ps (terms, terms);
                }
            }
            else
#endif
            {
                for (int k = 0; k < 4; ++k)
                    voices[k] = readHead (k);
            }

            const float gainA = gainsA[j];
            const float gainB = 1.0f - gainA;
            const f4 wt = weightsAt[j];
            const f4 tape = gainA * voices[0] + gainB * voices[1];
            const f4 rev = voices[2] * fadesR[j];
            const f4 stut = voices[3] * fadesS[j];
            const f4 chaosVoice = (kc.tapeShare * tape + kc.reverseShare * rev) * chaosGains[j];
            const f4 wet = wt[0] * tape + wt[1] * rev + wt[2] * stut + wt[3] * chaosVoice;

            const f4 sat = lanesOf (tanhPair (lanesToPair (wet * drives[j]))) / driveNorms[j];
            toneState += toneK[j] * (sat - toneState);
            feedbackState = lanesOf (tanhPair (lanesToPair (toneState)));

            const f4 out = limit4 (gains[j] * (dry * (1.0f - m) + toneState * m));
            outL[frame] = out[0];
            outR[frame] = out[1];
        }
    }

    storeControls (smoothed, 0, s0);
    storeControls (smoothed, 16, s1);
    smoothed.engage = engage;
    std::memcpy (modeWeights.data(), &weights, sizeof weights);

    tapePhase = phaseA;
    chaosPhase = chaos;
    reverseCount = revCount;
    stutterCount = stutCount;
    reverseStart = revStart;
    stutterStart = stutStart;
    reverseLength = revLength;
    stutterLength = stutLength;
    writeIndex = w;
    filled = f;
    stutterRepeats = repeats;
    toneL = toneState[0];
    toneR = toneState[1];
    feedbackL = feedbackState[0];
    feedbackR = feedbackState[1];

    // The per-frame caches: invalidated, since this call did not keep them.
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    rateKeyX = toneKeyTone = nanF;
    tapeKeyRate = tapeKeySlice = nanD;
}
