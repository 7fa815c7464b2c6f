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

// On x86 with GCC or Clang the run can use the AVX encoding where the
// processor has it, chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define VORN_WIDE_VECTORS 1
#else
 #define VORN_WIDE_VECTORS 0
#endif

// How process() stays cheap while sounding as the literal per-frame algorithm
// (every output sample within 1e-5 of it, most of them within 1e-6):
// - a run goes in blocks; the control path runs ahead of the audio in passes
//   whose frames are independent wherever the algorithm allows, so that the
//   long chains of arithmetic of neighbouring frames overlap (see runFrames);
// - quantities that depend only on the sample rate are computed in prepare(),
//   and those of a smoothed control only while it moves (a settled control
//   stays bit for bit constant);
// - the positions that place the heads stay in double and go through the same
//   operations as in the literal algorithm, because the heads are where the
//   sound is sensitive: a position off by 1e-6 samples already shows;
// - remainders of positions within two history lengths are an exact compare
//   and add instead of fmod;
// - the two channels run side by side in the lanes of a short vector, and the
//   history holds them interleaved, so one load reads a head's two slots for
//   both channels;
// - the voice mix is folded into the four heads' interpolation weights;
// - the rate's exponential and the sines are short polynomials in double; the
//   tone's exponentials and tanh, whose results are float, are evaluated in
//   float four at a time; the drive and the output gain use the library, out
//   of line, only when their controls move.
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
using u4 = std::uint32_t __attribute__ ((vector_size (16))); // for shifts into the sign bit
using u2 = std::uint64_t __attribute__ ((vector_size (16)));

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

// Lanes 0 and 1 between float and double.
#if defined(__SSE2__)
VORN_HOT f4 lanesOf (d2 v) noexcept { return _mm_cvtpd_ps (v); }
VORN_HOT d2 lanesToPair (f4 v) noexcept { return _mm_cvtps_pd (v); }
#else
VORN_HOT f4 lanesOf (d2 v) noexcept { return f4 { (float) v[0], (float) v[1], 0.0f, 0.0f }; }
VORN_HOT d2 lanesToPair (f4 v) noexcept { return d2 { (double) v[0], (double) v[1] }; }
#endif


// The polynomial constants, read through a pointer the compiler cannot see
// through: it would otherwise rebuild each from a scalar (two instructions)
// instead of using it straight from memory.
struct Constants
{
    d2 shifter;
    d2 one, fine0, fine1, fine2, fine3, fine4, fine5, fine6, fine7, fine8, fine9, fine10;
    d2 half;
    d2 sin0, sin1, sin2, sin3, sin4;
    d2 zero, fadeShare, fadeMaximum;
    f4 limitHigh, limitLow, unit;
    f4 shifterF, quad0, quad1, quad2, quad3, quad4, quad5;
    f4 tanhLimitF, tanhP0, tanhP1, tanhP2, tanhP3, tanhP4, tanhP5, tanhP6, tanhQ1, tanhQ2, tanhQ3;
};

alignas (16) const Constants constants {
    D (shifter),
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
    D (0.5),
    D (6.283185280154407),
    D (-41.34168061334652),
    D (81.60247636892518),
    D (-76.58117264427872),
    D (39.7598270853191),
    D (0.0),
    D (0.12),
    D (180.0),
    F (4.0f),
    F (-4.0f),
    F (1.0f),
    F (12582912.0f), // 1.5 · 2^23
    F (0.693147182f),
    F (0.240226507f),
    F (0.0555035695f),
    F (0.00961808302f),
    F (0.00133908633f),
    F (0.000154531634f),
    F (9.0f),
    F (0.999999997397842f),
    F (0.1308620133618181f),
    F (0.0031063620941883044f),
    F (1.1178279297843276e-05f),
    F (-2.0315217487656746e-08f),
    F (5.317389828140692e-11f),
    F (-8.580418544819045e-14f),
    F (0.46419530247000007f),
    F (0.024504874870143557f),
    F (0.00025495788694696086f),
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
VORN_HOT d2 powerOfTwo (d2 shifted) noexcept { return (d2) (((u2) shifted + u2 { 1023, 1023 }) << 52); }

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

// 2^v − 1 in float for |v| < 126, relative error about 1e-7: a degree-5
// Chebyshev fit of (2^r − 1) / r on [−0.5, 0.5], four values at once.
VORN_HOT f4 exp2m1Quad (f4 v) noexcept
{
    const Constants& k = constantTable();
    const f4 shifted = v + k.shifterF;
    const f4 r = v - (shifted - k.shifterF);
    const f4 scale = (f4) (((u4) shifted + 127u) << 23);
    const f4 r2 = r * r;
    const f4 p = (k.quad0 + r * k.quad1) + r2 * ((k.quad2 + r * k.quad3) + r2 * (k.quad4 + r * k.quad5));
    return scale * (r * p) + (scale - k.unit);
}

// tanh of four values in float: x·P(x²) / Q(x²) for x = z limited to ±9, a
// rational fit (degree 13 over 6) with relative error 7e-9, within 3.2e-7 of
// the true value once evaluated in float; 0 gives 0, and beyond ±9 it is 1 to
// within a unit in the last place, as tanhf rounds to 1 there.
VORN_HOT f4 tanhQuad (f4 z) noexcept
{
    const Constants& k = constantTable();
    const f4 x = vmin (vmax (z, -k.tanhLimitF), k.tanhLimitF);
    const f4 s = x * x, s2 = s * s, s4 = s2 * s2;
    const f4 p = ((k.tanhP0 + s * k.tanhP1) + s2 * (k.tanhP2 + s * k.tanhP3)) + s4 * ((k.tanhP4 + s * k.tanhP5) + s2 * k.tanhP6);
    const f4 q = (k.unit + s * k.tanhQ1) + s2 * (k.tanhQ2 + s * k.tanhQ3);
    return x * p / q;
}

// sin (2 pi p) for two phases of magnitude below 2^50; absolute error below
// 1e-8, well within the float gains it gives.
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
    const d2 q = q01 + s2 * (q23 + s2 * k.sin4);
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

// Lane masks: all bits set where the comparison holds, none where it fails
// (also for NaN). Written with the instructions themselves, because GCC turns
// the generic vector comparisons into scalar code once their results are
// combined.
#if defined(__SSE2__)
VORN_HOT d2 isLess (d2 a, d2 b) noexcept { return _mm_cmplt_pd (a, b); }
VORN_HOT d2 isAtMost (d2 a, d2 b) noexcept { return _mm_cmple_pd (a, b); }
VORN_HOT d2 isEqual (d2 a, d2 b) noexcept { return _mm_cmpeq_pd (a, b); }
VORN_HOT f4 isEqual (f4 a, f4 b) noexcept { return _mm_cmpeq_ps (a, b); }
VORN_HOT d2 both (d2 a, d2 b) noexcept { return _mm_and_pd (a, b); }
VORN_HOT d2 either (d2 a, d2 b) noexcept { return _mm_or_pd (a, b); }
VORN_HOT d2 masked (d2 v, d2 mask) noexcept { return _mm_and_pd (v, mask); }
VORN_HOT f4 masked (f4 v, f4 mask) noexcept { return _mm_and_ps (v, mask); }
VORN_HOT int laneBits (d2 mask) noexcept { return _mm_movemask_pd (mask); }
VORN_HOT bool levelsMoved (f4 now, f4 keys) noexcept { return (_mm_movemask_ps (_mm_cmpneq_ps (now, keys)) & 9) != 0; }
#else
VORN_HOT d2 isLess (d2 a, d2 b) noexcept { return (d2) (a < b); }
VORN_HOT d2 isAtMost (d2 a, d2 b) noexcept { return (d2) (a <= b); }
VORN_HOT d2 isEqual (d2 a, d2 b) noexcept { return (d2) (a == b); }
VORN_HOT f4 isEqual (f4 a, f4 b) noexcept { return (f4) (a == b); }
VORN_HOT d2 both (d2 a, d2 b) noexcept { return (d2) ((l2) a & (l2) b); }
VORN_HOT d2 either (d2 a, d2 b) noexcept { return (d2) ((l2) a | (l2) b); }
VORN_HOT d2 masked (d2 v, d2 mask) noexcept { return (d2) ((l2) v & (l2) mask); }
VORN_HOT f4 masked (f4 v, f4 mask) noexcept { return (f4) ((i4) v & (i4) mask); }
VORN_HOT int laneBits (d2 mask) noexcept { return ((l2) mask)[0] != 0 ? (((l2) mask)[1] != 0 ? 3 : 1) : (((l2) mask)[1] != 0 ? 2 : 0); }
VORN_HOT bool levelsMoved (f4 now, f4 keys) noexcept { return now[0] != keys[0] || now[3] != keys[3]; }
#endif

// a where the mask is set, else b.
VORN_HOT d2 select (d2 mask, d2 a, d2 b) noexcept { return either (masked (a, mask), masked (b, (d2) ~(l2) mask)); }

VORN_HOT void store (double* to, d2 v) noexcept { std::memcpy (to, &v, sizeof v); }

// v + size where v < 0, v − size where v ≥ size: for v within (−size, 2·size)
// exactly what wrap() gives (either sum is exact, or rounds as the add after
// fmod does).
VORN_HOT d2 wrapPair (d2 v, d2 size) noexcept
{
    return v + either (masked (size, isLess (v, D (0.0))), masked (-size, isAtMost (size, v)));
}

// The four read heads of a frame in lanes 0..3 (tape A, tape B, reverse,
// stutter): the slot each reads, the weight of the slot after it, and whether
// it reads at all (all bits set) or gives silence (none).
struct Heads
{
    i4 slot;
    f4 weight;
    i4 reads;
};

VORN_HOT Heads headsOf (d2 slotsAB, d2 slotsRS, d2 readsAB, d2 readsRS) noexcept
{
#if defined(__SSE2__)
    const __m128i i0 = _mm_cvttpd_epi32 (slotsAB), i1 = _mm_cvttpd_epi32 (slotsRS);
    const d2 f0 = slotsAB - _mm_cvtepi32_pd (i0), f1 = slotsRS - _mm_cvtepi32_pd (i1);
    return { (i4) _mm_unpacklo_epi64 (i0, i1), _mm_movelh_ps (_mm_cvtpd_ps (f0), _mm_cvtpd_ps (f1)),
             (i4) _mm_shuffle_ps ((__m128) readsAB, (__m128) readsRS, _MM_SHUFFLE (2, 0, 2, 0)) };
#else
    Heads h;
    const double q[4] { slotsAB[0], slotsAB[1], slotsRS[0], slotsRS[1] };
    const bool r[4] { ((l2) readsAB)[0] != 0, ((l2) readsAB)[1] != 0, ((l2) readsRS)[0] != 0, ((l2) readsRS)[1] != 0 };
    for (int k = 0; k < 4; ++k)
    {
        h.slot[k] = (std::int32_t) q[k];
        h.weight[k] = (float) (q[k] - (double) h.slot[k]);
        h.reads[k] = r[k] ? -1 : 0;
    }
    return h;
#endif
}

// (a[k], a[k], b[k], b[k]): the weights of (left, right) in slot k's frame and
// in the next one.
template <int k>
VORN_HOT f4 pairWeights (f4 a, f4 b) noexcept
{
    return __builtin_shufflevector (a, b, k, k, k + 4, k + 4);
}

// Left and right of one history slot and of the slot after it.
VORN_HOT f4 loadFrames (const float* history, std::int32_t slot) noexcept
{
    f4 v;
    std::memcpy (&v, history + 2 * (std::ptrdiff_t) slot, sizeof v);
    return v;
}

VORN_HOT void storeFrame (float* history, std::int32_t slot, f4 v) noexcept
{
    std::memcpy (history + 2 * (std::ptrdiff_t) slot, &v, 2 * sizeof (float));
}

// Lanes 0 and 1, or 2 and 3, moved to 0 and 1, with zeros above.
VORN_HOT f4 lowHalf (f4 v) noexcept { return __builtin_shufflevector (v, f4 {}, 0, 1, 4, 5); }
VORN_HOT f4 highHalf (f4 v) noexcept { return __builtin_shufflevector (v, f4 {}, 2, 3, 4, 5); }


// Lanes 0 and 1 plus lanes 2 and 3.
VORN_HOT f4 foldHalves (f4 v) noexcept
{
#if defined(__SSE2__)
    return v + _mm_movehl_ps (v, v);
#else
    return f4 { v[0] + v[2], v[1] + v[3], 0.0f, 0.0f };
#endif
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

#undef VORN_HOT
} // namespace

void WarpEngine::updateLevels (float dirt, float output) noexcept
{
    if (dirt != levelKeyDirt)
    {
        levelKeyDirt = dirt;
        drive = 1.0f + 15.0f * dirt;
        driveScale = 1.0f / std::sqrt (drive);
    }
    if (output != levelKeyOutput)
    {
        levelKeyOutput = output;
        outputGain = dbToGain (output);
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
        history.clear();
        history.shrink_to_fit();
        return;
    }

    sampleRate = newSampleRate;
    historySize = (std::int32_t) std::ceil (5.0 * sampleRate) + 8;
    history.assign (2 * ((std::size_t) historySize + 1), 0.0f);

    tapePhase = chaosPhase = 0.0;
    reverseCount = stutterCount = 0.0;
    reverseStart = stutterStart = 0.0;
    reverseLength = stutterLength = 0.0;
    segmentLimit = std::numeric_limits<double>::infinity();
    writeIndex = filled = stutterRepeats = 0;
    rateSide = 0;
    primed = false;
    smoothed = Controls {};
    toneL = toneR = 0.0f;
    feedbackL = feedbackR = 0.0f;
    blockerL = blockerR = 0.0f;
    modeWeights = { 1.0f, 0.0f, 0.0f, 0.0f };

    const double fs = sampleRate;
    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));
    sliceMinimum = 0.025 * fs;
    sliceMaximum = 0.75 * fs;
    segmentMinimum = 0.018 * fs;
    segmentMaximum = 0.9 * fs;
    cutoffMaximum = (float) (0.45 * fs);
    blockerPole = (float) std::exp (-twoPi * 5.0 / fs);
    cutoffToExponent = log2e * -twoPi / fs;

#if VORN_WIDE_VECTORS
    __builtin_cpu_init();
    wideVectors = __builtin_cpu_supports ("avx");
#endif

    const float nan = std::numeric_limits<float>::quiet_NaN();
    derivedKeyX = derivedKeyWindow = derivedKeyTone = levelKeyDirt = levelKeyOutput = nan;
}

void WarpEngine::startSegments() noexcept
{
    reverseCount = std::max (reverseCount, reverseLength);
    stutterCount = std::max (stutterCount, stutterLength);
}

void WarpEngine::limitSegments (double frames) noexcept
{
    if (! (frames > 0.0 && frames < std::numeric_limits<double>::infinity()))
    {
        segmentLimit = std::numeric_limits<double>::infinity();
        return;
    }
    segmentLimit = frames;
    if (reverseLength > 0.0 && reverseLength - reverseCount > frames)
        reverseLength = reverseCount + frames;
    if (stutterLength > 0.0 && stutterLength - stutterCount > frames)
        stutterLength = stutterCount + frames;
}

std::array<float, 2> WarpEngine::process (std::array<float, 2> in, const Controls& c)
{
    std::array<float, 2> out;
    process (&in[0], &in[1], &out[0], &out[1], 1, c);
    return out;
}

void WarpEngine::process (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c)
{
    if (numFrames <= 0)
        return;

    // Unprepared (a host that skips prepareToPlay): there is no history to read
    // or write, so pass the cleaned dry signal through.
    if (! isPrepared())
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

#if VORN_WIDE_VECTORS
    if (wideVectors)
    {
        runWide (inL, inR, outL, outR, numFrames, c);
        return;
    }
#endif
    runBaseline (inL, inR, outL, outR, numFrames, c);
}

template <bool oneFrame>
inline __attribute__ ((always_inline)) void WarpEngine::runFrames (const float* inL, const float* inR, float* outL, float* outR,
                                                                   int numFrames, const Controls& c) noexcept
{
    if constexpr (oneFrame)
        numFrames = 1;

    // The state lives in locals for the run: the buffers and the history
    // writes could alias members, which would force every value through memory.
    const Constants& k = constantTable();
    const double fs = sampleRate;
    const std::int32_t n = historySize;
    const d2 size = D ((double) n);
    const float a = smoothingCoefficient;

    const f4 target0 = loadControls (c, 0), target1 = loadControls (c, 16);
    const float targetEngage = c.engage;
    const f4 targetWeights = (f4) ((i4 { 0, 1, 2, 3 } == c.mode) & (i4) k.unit);

    f4 s0 = loadControls (smoothed, 0), s1 = loadControls (smoothed, 16); // (x, y, window, feedback), (dirt, tone, mix, output)
    float engage = smoothed.engage;
    f4 weights;
    std::memcpy (&weights, modeWeights.data(), sizeof weights);

    double phaseA = tapePhase, chaos = chaosPhase;
    d2 counts { reverseCount, stutterCount }, lengths { reverseLength, stutterLength };
    d2 starts { reverseStart, stutterStart }; // of the reverse segment and of the stutter slice
    std::int32_t w = writeIndex, repeats = stutterRepeats, side = rateSide;
    double recorded = (double) filled;
    const double limit = segmentLimit; // frames from the run's first to the grid point, or infinity
    // 1 / the fade length of each segment, reverse and stutter.
    d2 fadeScale = k.one / vmin (k.fadeShare * lengths, k.fadeMaximum);

    f4 toneState { toneL, toneR, 0.0f, 0.0f };
    f4 feedbackState { feedbackL, feedbackR, 0.0f, 0.0f };
    f4 blockerState { blockerL, blockerR, 0.0f, 0.0f };
    const f4 pole = F (blockerPole);

    float keyX = derivedKeyX, keyWindow = derivedKeyWindow, keyTone = derivedKeyTone;
    double slice = sliceLength, e = rate, segment = segmentLength, tapeStepNow = tapeStep, chaosStepNow = chaosStep;
    float toneK = toneCoefficient;
    const d2 fsPair = D (fs), inverseRate = D (1.0 / fs), sliceMin = D (sliceMinimum), sliceMax = D (sliceMaximum);
    const d2 segmentMin = D (segmentMinimum), segmentMax = D (segmentMaximum);
    const f4 cutoffMax = F (cutoffMaximum);
    f4 levelKeys { levelKeyDirt, 0.0f, 0.0f, levelKeyOutput }; // dirt and output the levels are for, in lanes 0 and 3
    f4 levels { drive, driveScale, outputGain, 0.0f };

    float* const h = history.data();

    // The run goes in blocks. The control path (smoothing, what derives from
    // it, segments, phases and the heads) does not depend on the audio, so it
    // runs ahead over the block in passes whose frames are independent of one
    // another wherever the algorithm allows, which lets their long chains of
    // arithmetic overlap; then the audio runs over the block.
    constexpr int blockSize = 32;  // a multiple of 4: the derived values are taken four frames at a time
    constexpr int lookAhead = 4;   // below the tape heads' least distance behind the write position

    alignas (16) f4 s0At[blockSize], s1At[blockSize], weightsAt[blockSize], fadesAt[blockSize];
    alignas (16) f4 levelsAt[blockSize]; // drive, its scale, output gain, smoothed engage

    alignas (16) float mixAt[blockSize], toneKAt[blockSize];
    alignas (16) double sliceAt[blockSize], rateAt[blockSize], segmentAt[blockSize], tapeStepAt[blockSize], chaosStepAt[blockSize];
    alignas (16) d2 phasesAt[blockSize], tapeAt[blockSize], othersAt[blockSize];
    alignas (16) double recordedAt[blockSize];
    std::int32_t writeAt[blockSize];

    // What the audio needs of the heads, per frame.
    struct Frame
    {
        i4 slot;
        f4 here, next;  // weights of each head's slot and of the one after it
    };
    alignas (16) Frame frames[blockSize];
    bool nearAt[blockSize / lookAhead]; // per group of lookAhead frames: a head reads one of the last lookAhead slots written

    // The four heads' interpolated reads mixed into the wet voice.
    const auto wetOf = [h] (const Frame& fr) __attribute__ ((always_inline))
    {
        return foldHalves (loadFrames (h, fr.slot[0]) * pairWeights<0> (fr.here, fr.next)
                           + loadFrames (h, fr.slot[1]) * pairWeights<1> (fr.here, fr.next)
                           + loadFrames (h, fr.slot[2]) * pairWeights<2> (fr.here, fr.next)
                           + loadFrames (h, fr.slot[3]) * pairWeights<3> (fr.here, fr.next));
    };

    for (int begin = 0; begin < numFrames; begin += blockSize)
    {
        const int count = std::min (blockSize, numFrames - begin);

        // Whether x, window and tone hold still through the block: one more step
        // of smoothing leaves them as they are (then so does every later one),
        // and the derived values are those of these values.
        const f4 step0 = s0 + a * (target0 - s0), step1 = s1 + a * (target1 - s1);
        const bool held = step0[0] == s0[0] && step0[2] == s0[2] && step1[1] == s1[1] && s0[0] == keyX && s0[2] == keyWindow
                          && s1[1] == keyTone;
        // The same for dirt and output, which the levels come from.
        const bool levelsHeld = step1[0] == s1[0] && step1[3] == s1[3] && ! levelsMoved (s1, levelKeys);

        // Control smoothing and the mode crossfade, s + a·(target − s) in each
        // lane: a recursion, frame by frame. With it, four frames at a time, the
        // slice, rate, segment, tone coefficient and phase steps, which do not
        // depend on one another, so that they fill the recursion's waits.
        const auto derivePair = [&] (int pair) __attribute__ ((always_inline))
        {
            const f4 xf { s0At[pair][0], s0At[pair + 1][0], 0.0f, 0.0f };
            const d2 x = lanesToPair (xf);
            const d2 window = lanesToPair (f4 { s0At[pair][2], s0At[pair + 1][2], 0.0f, 0.0f });

            d2 sl = window * D (0.001) * fsPair;
            sl = select (isLess (sl, sliceMin), sliceMin, vmin (sl, sliceMax));
            d2 seg = (D (1.35) - x) * sl;
            seg = select (isLess (seg, segmentMin), segmentMin, vmin (seg, segmentMax));
            const d2 r = exp2m1Fine ((x - D (0.5)) * D (4.0)) + k.one; // 2^((x − 0.5)·4)

            store (sliceAt + pair, sl);
            store (rateAt + pair, r);
            store (segmentAt + pair, seg);
            store (tapeStepAt + pair, vabs (k.one - r) / sl);
            store (chaosStepAt + pair, (D (18.0) + D (1500.0) * lanesToPair (xf * xf)) * inverseRate);
        };
        for (int j = 0; j < count; j += 4)
        {
            for (int q = j; q < j + 4; ++q)
            {
                if (q < count) // past the end the last values repeat, for the pairs below
                {
                    s0 += a * (target0 - s0);
                    s1 += a * (target1 - s1);
                    engage += a * (targetEngage - engage);
                    weights += a * (targetWeights - weights);

                    if (! levelsHeld && levelsMoved (s1, levelKeys))
                    {
                        updateLevels (s1[0], s1[3]);
                        levelKeys = s1;
                        levels = f4 { drive, driveScale, outputGain, 0.0f };
                    }
                }
                s0At[q] = s0;
                s1At[q] = s1;
                weightsAt[q] = weights;
                levelsAt[q] = levels;
                levelsAt[q][3] = engage;
            }
            if (held)
                continue;

            derivePair (j);
            if constexpr (! oneFrame)
                derivePair (j + 2);

            // The cutoff 180·88.888885^tone and the coefficient 1 − exp (−2π·fc / fs)
            // = −expm1 (−2π·fc / fs), without cancellation, in float as the
            // filter keeps them (within a few parts in 10^7).
            const f4 tone { s1At[j][1], s1At[j + 1][1], s1At[j + 2][1], s1At[j + 3][1] };
            const f4 cutoff = vmin (F (180.0f) * (exp2m1Quad (tone * F ((float) log2ToneBase)) + k.unit), cutoffMax);
            const f4 coefficient = -exp2m1Quad (cutoff * F ((float) cutoffToExponent));
            std::memcpy (toneKAt + j, &coefficient, sizeof coefficient);
        }

        const int last = count - 1;
        if (held)
        {
            for (int j = 0; j < count; ++j)
            {
                sliceAt[j] = slice;
                rateAt[j] = e;
                segmentAt[j] = segment;
                tapeStepAt[j] = tapeStepNow;
                chaosStepAt[j] = chaosStepNow;
                toneKAt[j] = toneK;
            }
        }
        else
        {
            keyX = s0At[last][0];
            keyWindow = s0At[last][2];
            keyTone = s1At[last][1];
            slice = sliceAt[last];
            e = rateAt[last];
            segment = segmentAt[last];
            tapeStepNow = tapeStepAt[last];
            chaosStepNow = chaosStepAt[last];
            toneK = toneKAt[last];
        }

        // Segments, phases and where the heads are: recursions, frame by frame.
        const double limitHere = limit - (double) begin;
        for (int j = 0; j < count; ++j)
        {
            // A new reverse segment and a new stutter play where the current ones
            // have run their length; a stutter slice is recaptured after four plays.
            if (laneBits (either (isEqual (lengths, k.zero), isAtMost (lengths, counts))) != 0)
            {
                const double left = limitHere - (double) j;
                const double sg = left >= 1.0 ? std::min (segmentAt[j], left) : segmentAt[j];
                if (lengths[0] == 0.0 || counts[0] >= lengths[0])
                {
                    counts[0] = 0.0;
                    lengths[0] = sg;
                    starts[0] = (double) w - 1.0;
                }
                if (lengths[1] == 0.0 || counts[1] >= lengths[1])
                {
                    lengths[1] = sg;
                    counts[1] = 0.0;
                    bool capture = starts[1] == 0.0;
                    if (! capture)
                        capture = repeats++ >= 3;
                    if (capture)
                    {
                        starts[1] = (double) w - sg;
                        repeats = 0;
                    }
                }
                fadeScale = k.one / vmin (k.fadeShare * lengths, k.fadeMaximum);
            }

            // Where the rate crosses 1 the tape heads' delays mirror (see
            // below); the reflected phase keeps each head where it is.
            const double rt = rateAt[j];
            const std::int32_t sideNow = rt >= 1.0 ? 1 : -1;
            if (sideNow != side)
            {
                if (side != 0 && phaseA > 0.0)
                    phaseA = 1.0 - phaseA;
                side = sideNow;
            }
            fadesAt[j] = lanesOf (vmin (k.one, vmax (k.zero, vmin (lengths - counts, counts) * fadeScale)));
            phasesAt[j] = d2 { phaseA + 0.25, chaos }; // for cos (2π·tapePhase) as a sine a quarter cycle on

            // How far behind the write position the tape heads read: within
            // (0, size), so it needs no wrap. The other two as positions.
            double phaseB = phaseA + 0.5;
            if (phaseB >= 1.0)
                phaseB -= 1.0;
            const d2 phases { phaseA, phaseB };
            const d2 u = rt >= 1.0 ? k.one - phases : phases;
            tapeAt[j] = u * sliceAt[j] + D (8.0);
            othersAt[j] = starts + counts * d2 { -rt, 1.0 }; // start − count·rate, start + count
            writeAt[j] = w;
            recordedAt[j] = recorded;

            // Both phases stay in [0, 1) and their steps are not negative.
            const double nextA = phaseA + tapeStepAt[j], nextChaos = chaos + chaosStepAt[j];
            phaseA = nextA < 1.0 ? nextA : fractional (nextA);
            chaos = nextChaos < 1.0 ? nextChaos : fractional (nextChaos);
            counts += k.one;
            w = w + 1 == n ? 0 : w + 1;
            recorded = std::min (recorded + 1.0, size[0]);
        }

        // The heads' slots and weights, and the wet share, frame by frame but independent.
        std::fill (nearAt, nearAt + blockSize / lookAhead, false);
        for (int j = 0; j < count; ++j)
        {
            const d2 write = D ((double) writeAt[j]);
            const d2 dTape = tapeAt[j];
            d2 qTape = write - dTape;
            qTape += masked (size, isLess (qTape, k.zero));

            const d2 positions = othersAt[j];
            d2 dOther = write - positions, qOther = positions;
            if (laneBits (both (isLess (-size, positions), isLess (positions, write + size))) == 3)
            {
                dOther = wrapPair (dOther, size);
                qOther = wrapPair (qOther, size);
            }
            else
            {
                // Only with controls beyond their ranges.
                dOther = d2 { wrap (dOther[0], size[0]), wrap (dOther[1], size[0]) };
                qOther = d2 { wrap (qOther[0], size[0]), wrap (qOther[1], size[0]) };
            }

            // A head reads what has been recorded since prepare, never the slot
            // being written; a slot at the size itself (from rounding), or none at
            // all, becomes slot 0.
            const d2 filledPair = D (recordedAt[j]);
            const d2 readsAB = isAtMost (dTape, filledPair); // at least 8 behind, or not a number
            const d2 readsRS = both (isAtMost (k.one, dOther), isAtMost (dOther, filledPair));
            qTape = masked (qTape, isLess (qTape, size));
            qOther = masked (qOther, isLess (qOther, size));
            const Heads heads = headsOf (qTape, qOther, readsAB, readsRS);

            const d2 sines = sin2PiPair (phasesAt[j]);
            const f4 gainsA = lanesOf (D (0.5) - D (0.5) * sines);     // lane 0
            const f4 chaosGains = F (0.3f) + F (0.7f) * lanesOf (sines); // lane 1

            // The wet voice is tape·w0 + reverse·w1 + stutter·w2 + chaos·w3, with
            // chaos = (0.45·tape + 0.55·reverse)·chaosGain: each head's share.
            const f4 wt = weightsAt[j];
            const f4 chaosShare = __builtin_shufflevector (wt, wt, 3, 3, 3, 3) * __builtin_shufflevector (chaosGains, chaosGains, 1, 1, 1, 1);
            const f4 voiceShares = __builtin_shufflevector (wt, wt, 0, 0, 1, 2) + f4 { 0.45f, 0.45f, 0.55f, 0.0f } * chaosShare;
            const f4 gainsAB = __builtin_shufflevector (gainsA, k.unit - gainsA, 0, 4, 0, 4);
            const f4 shares = __builtin_shufflevector (gainsAB, fadesAt[j], 0, 1, 4, 5) * voiceShares;
            const f4 next = masked (shares * heads.weight, (f4) heads.reads);
            frames[j].slot = heads.slot;
            frames[j].here = masked (shares, (f4) heads.reads) - next;
            frames[j].next = next;
            nearAt[j / lookAhead] |= laneBits (isAtMost (dOther, D (lookAhead))) != 0; // the tape heads never are

            mixAt[j] = std::min (1.0f, std::max (0.0f, s0At[j][1] * s1At[j][2] * levelsAt[j][3]));
        }

        // The audio. A frame's wet voice depends on the feedback recorded in
        // earlier frames only through the slots its heads read; where every
        // head is more than lookAhead slots behind the write position (always
        // for the tape heads, which trail by at least 8), the wet voices of
        // lookAhead frames are read before those frames record, and the
        // saturation and feedback of two frames share one evaluation. Where a
        // head is closer (a reverse segment's first frames) the frames run one
        // by one. Either way each read sees the same memory, and each value
        // goes through the same operations.
        for (int group = 0; group < count; group += lookAhead)
        {
            const int groupSize = std::min (lookAhead, count - group);
            const bool near = nearAt[group / lookAhead];

            const auto record = [&] (int j) __attribute__ ((always_inline))
            {
                const int i = begin + j;
                const float rawL = inL[i], rawR = inR[i]; // both before any write: buffers may be shared
                const f4 raw { rawL, rawR, 0.0f, 0.0f };
                const f4 dry = masked (raw, isEqual (raw - raw, F (0.0f))); // non-finite: 0
                const f4 input = limit4 (dry + feedbackState * s0At[j][3]);
                storeFrame (h, writeAt[j], input);
                if (writeAt[j] == 0)
                    storeFrame (h, n, input);
                return dry;
            };
            const auto output = [&] (int j, f4 dry) __attribute__ ((always_inline))
            {
                const int i = begin + j;
                const float m = mixAt[j];
                const f4 out = limit4 (levelsAt[j][2] * (dry * (1.0f - m) + toneState * m));
                outL[i] = out[0];
                outR[i] = out[1];
            };

            if (near)
            {
                for (int j = group; j < group + groupSize; ++j)
                {
                    // Record before reading: a head may interpolate towards the slot written now.
                    const f4 dry = record (j);
                    const f4 sat = lowHalf (tanhQuad (wetOf (frames[j]) * levelsAt[j][0])) * levelsAt[j][1];
                    const f4 toneBefore = toneState;
                    toneState += toneKAt[j] * (sat - toneState);
                    blockerState = (toneState - toneBefore) + pole * blockerState; // the feedback without DC
                    feedbackState = lowHalf (tanhQuad (blockerState));
                    output (j, dry);
                }
                continue;
            }

            f4 saturated[lookAhead], tones[lookAhead], blocked[lookAhead], fed[lookAhead];
            for (int g = 0; g < groupSize; g += 2)
            {
                const int j = group + g, other = group + std::min (g + 1, groupSize - 1);
                const f4 t = tanhQuad (__builtin_shufflevector (wetOf (frames[j]) * levelsAt[j][0],
                                                                wetOf (frames[other]) * levelsAt[other][0], 0, 1, 4, 5));
                saturated[g] = lowHalf (t) * levelsAt[j][1];
                saturated[g + 1] = highHalf (t) * levelsAt[other][1];
            }
            for (int g = 0; g < groupSize; ++g)
            {
                const f4 toneBefore = toneState;
                tones[g] = toneState += toneKAt[group + g] * (saturated[g] - toneState);
                blocked[g] = blockerState = (toneState - toneBefore) + pole * blockerState;
            }
            for (int g = 0; g < groupSize; g += 2)
            {
                const f4 t = tanhQuad (__builtin_shufflevector (blocked[g], blocked[std::min (g + 1, groupSize - 1)], 0, 1, 4, 5));
                fed[g] = lowHalf (t);
                fed[g + 1] = highHalf (t);
            }
            for (int g = 0; g < groupSize; ++g)
            {
                const f4 dry = record (group + g);
                feedbackState = fed[g];
                toneState = tones[g];
                output (group + g, dry);
            }
        }
    }

    storeControls (smoothed, 0, s0);
    storeControls (smoothed, 16, s1);
    smoothed.engage = engage;
    std::memcpy (modeWeights.data(), &weights, sizeof weights);

    tapePhase = phaseA;
    chaosPhase = chaos;
    reverseCount = counts[0];
    stutterCount = counts[1];
    reverseLength = lengths[0];
    stutterLength = lengths[1];
    reverseStart = starts[0];
    stutterStart = starts[1];
    segmentLimit = limit - (double) numFrames;
    writeIndex = w;
    filled = (std::int32_t) recorded;
    stutterRepeats = repeats;
    rateSide = side;
    toneL = toneState[0];
    toneR = toneState[1];
    feedbackL = feedbackState[0];
    feedbackR = feedbackState[1];
    blockerL = blockerState[0];
    blockerR = blockerState[1];

    derivedKeyX = keyX;
    derivedKeyWindow = keyWindow;
    derivedKeyTone = keyTone;
    sliceLength = slice;
    segmentLength = segment;
    tapeStep = tapeStepNow;
    rate = e;
    chaosStep = chaosStepNow;
    toneCoefficient = toneK;
}

// A single frame (the per-frame call) gets code of its own, in which every
// loop has one turn and nothing is computed for frames that do not exist; the
// operations on each value are the same.
void WarpEngine::runBaseline (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c) noexcept
{
    if (numFrames == 1)
        runFrames<true> (inL, inR, outL, outR, 1, c);
    else
        runFrames<false> (inL, inR, outL, outR, numFrames, c);
}

#if VORN_WIDE_VECTORS
// The same code in the AVX encoding, whose three-operand instructions save the
// register copies that SSE needs. It uses no FMA and no 256-bit arithmetic, so
// every result is the same bit for bit.
__attribute__ ((target ("avx"))) void WarpEngine::runWide (const float* inL, const float* inR, float* outL, float* outR,
                                                           int numFrames, const Controls& c) noexcept
{
    if (numFrames == 1)
        runFrames<true> (inL, inR, outL, outR, 1, c);
    else
        runFrames<false> (inL, inR, outL, outR, numFrames, c);
}
#endif
