// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The warp engine's vector mechanics: short vector types, constants in every
// lane, masks, selects, loads and stores. The one place that knows about SSE2
// and AVX; everything else is written in these terms.
//
// The types need GCC or Clang (on any target: without SIMD hardware the
// compiler splits them into scalar code). With SSE2 the masks and conversions
// use its instructions, because GCC turns the generic vector comparisons into
// scalar code once their results are combined; the generic branches give the
// same results bit for bit and are built and checked in the test suite.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// On x86 with GCC or Clang the engine's run can also be compiled in the AVX
// encoding (VORN_WIDE_ENCODING on a function) and chosen at run time where
// wideEncodingAvailable(). Its three-operand instructions save the register
// copies that SSE needs, and its 256-bit vectors (f8, d4 below) take four
// frames' tanh or four sines at once. With no FMA, and the 256-bit operations
// the same as the short ones lane by lane, every result is the same bit for bit.
#ifndef VORN_WIDE_VECTORS
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VORN_WIDE_VECTORS 1
#else
#define VORN_WIDE_VECTORS 0
#endif
#endif

#if VORN_WIDE_VECTORS
#define VORN_WIDE_ENCODING __attribute__ ((target ("avx")))
#endif

// The helpers of the engine are small and called once or twice per frame; they
// must be inlined into the run or call overhead and spills outweigh their work.
#define VORN_HOT inline __attribute__ ((always_inline))

namespace vorn::simd
{
#if VORN_WIDE_VECTORS
inline bool wideEncodingAvailable() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}
#endif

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

// Element-wise std::min / std::max with the library's exact semantics:
// min (a, b) = b < a ? b : a, max (a, b) = a < b ? b : a. SSE's min and max
// instructions are exactly these with the operands swapped.
#if defined(__SSE2__)
VORN_HOT f4 vmin (f4 a, f4 b) noexcept
{
    return _mm_min_ps (b, a);
}
VORN_HOT f4 vmax (f4 a, f4 b) noexcept { return _mm_max_ps (b, a); }
VORN_HOT d2 vmin (d2 a, d2 b) noexcept { return _mm_min_pd (b, a); }
VORN_HOT d2 vmax (d2 a, d2 b) noexcept { return _mm_max_pd (b, a); }
#else
VORN_HOT f4 vmin (f4 a, f4 b) noexcept
{
    return b < a ? b : a;
}
VORN_HOT f4 vmax (f4 a, f4 b) noexcept { return a < b ? b : a; }
VORN_HOT d2 vmin (d2 a, d2 b) noexcept { return b < a ? b : a; }
VORN_HOT d2 vmax (d2 a, d2 b) noexcept { return a < b ? b : a; }
#endif

constexpr std::int64_t signBit = INT64_MIN;

VORN_HOT d2 vabs (d2 v) noexcept { return (d2) ((l2) v & L (~signBit)); }
VORN_HOT d2 vcopysign (d2 magnitude, d2 sign) noexcept
{
    return (d2) (((l2) magnitude & L (~signBit)) | ((l2) sign & L (signBit)));
}

// Lanes 0 and 1 between float and double.
#if defined(__SSE2__)
VORN_HOT f4 lanesOf (d2 v) noexcept
{
    return _mm_cvtpd_ps (v);
}
VORN_HOT d2 lanesToPair (f4 v) noexcept { return _mm_cvtps_pd (v); }
#else
VORN_HOT f4 lanesOf (d2 v) noexcept
{
    return f4 { (float) v[0], (float) v[1], 0.0f, 0.0f };
}
VORN_HOT d2 lanesToPair (f4 v) noexcept { return d2 { (double) v[0], (double) v[1] }; }
#endif

// Two consecutive integers as doubles.
#if defined(__SSE2__)
VORN_HOT d2 pairOfInts (const std::int32_t* p) noexcept
{
    return _mm_cvtepi32_pd (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
}
#else
VORN_HOT d2 pairOfInts (const std::int32_t* p) noexcept
{
    return d2 { (double) p[0], (double) p[1] };
}
#endif

// Lane masks: all bits set where the comparison holds, none where it fails
// (also for NaN).
#if defined(__SSE2__)
VORN_HOT d2 isLess (d2 a, d2 b) noexcept
{
    return _mm_cmplt_pd (a, b);
}
VORN_HOT d2 isAtMost (d2 a, d2 b) noexcept { return _mm_cmple_pd (a, b); }
VORN_HOT d2 isEqual (d2 a, d2 b) noexcept { return _mm_cmpeq_pd (a, b); }
VORN_HOT f4 isEqual (f4 a, f4 b) noexcept { return _mm_cmpeq_ps (a, b); }
VORN_HOT d2 both (d2 a, d2 b) noexcept { return _mm_and_pd (a, b); }
VORN_HOT d2 either (d2 a, d2 b) noexcept { return _mm_or_pd (a, b); }
VORN_HOT d2 masked (d2 v, d2 mask) noexcept { return _mm_and_pd (v, mask); }
VORN_HOT f4 masked (f4 v, f4 mask) noexcept { return _mm_and_ps (v, mask); }
VORN_HOT int laneBits (d2 mask) noexcept { return _mm_movemask_pd (mask); }
// Whether a and b differ in any of the lanes whose bits are set in `lanes`.
VORN_HOT bool differIn (int lanes, f4 a, f4 b) noexcept { return (_mm_movemask_ps (_mm_cmpneq_ps (a, b)) & lanes) != 0; }
// Bit k set where lane k is not 0 (a NaN is not 0).
VORN_HOT int nonZeroLanes (f4 v) noexcept { return _mm_movemask_ps (_mm_cmpneq_ps (v, _mm_setzero_ps())); }
// Whether a and b hold the same bits in every lane (so 0 and −0 differ, and a NaN can equal itself).
VORN_HOT bool sameBits (f4 a, f4 b) noexcept { return _mm_movemask_epi8 (_mm_cmpeq_epi32 ((__m128i) a, (__m128i) b)) == 0xffff; }
#else
VORN_HOT d2 isLess (d2 a, d2 b) noexcept
{
    return (d2) (a < b);
}
VORN_HOT d2 isAtMost (d2 a, d2 b) noexcept { return (d2) (a <= b); }
VORN_HOT d2 isEqual (d2 a, d2 b) noexcept { return (d2) (a == b); }
VORN_HOT f4 isEqual (f4 a, f4 b) noexcept { return (f4) (a == b); }
VORN_HOT d2 both (d2 a, d2 b) noexcept { return (d2) ((l2) a & (l2) b); }
VORN_HOT d2 either (d2 a, d2 b) noexcept { return (d2) ((l2) a | (l2) b); }
VORN_HOT d2 masked (d2 v, d2 mask) noexcept { return (d2) ((l2) v & (l2) mask); }
VORN_HOT f4 masked (f4 v, f4 mask) noexcept { return (f4) ((i4) v & (i4) mask); }
VORN_HOT int laneBits (d2 mask) noexcept { return ((l2) mask)[0] != 0 ? (((l2) mask)[1] != 0 ? 3 : 1) : (((l2) mask)[1] != 0 ? 2 : 0); }
VORN_HOT bool differIn (int lanes, f4 a, f4 b) noexcept
{
    for (int k = 0; k < 4; ++k)
        if ((lanes >> k & 1) != 0 && a[k] != b[k])
            return true;
    return false;
}
VORN_HOT int nonZeroLanes (f4 v) noexcept
{
    int bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= v[k] != 0.0f ? 1 << k : 0;
    return bits;
}
VORN_HOT bool sameBits (f4 a, f4 b) noexcept
{
    const i4 d = (i4) a ^ (i4) b;
    return (d[0] | d[1] | d[2] | d[3]) == 0;
}
#endif

// a where the mask is set, else b.
VORN_HOT d2 select (d2 mask, d2 a, d2 b) noexcept { return either (masked (a, mask), masked (b, (d2) ~(l2) mask)); }

VORN_HOT void store (double* to, d2 v) noexcept { std::memcpy (to, &v, sizeof v); }

// Four positions, in two pairs, split into the slot each lies in (truncated)
// and the fraction past it, with the two pairs of masks as one of four lanes.
struct SlotsAndFractions
{
    i4 slot;
    f4 fraction;
    i4 mask;
};

VORN_HOT SlotsAndFractions slotsOf (d2 positions01, d2 positions23, d2 mask01, d2 mask23) noexcept
{
#if defined(__SSE2__)
    const __m128i i0 = _mm_cvttpd_epi32 (positions01), i1 = _mm_cvttpd_epi32 (positions23);
    const d2 f0 = positions01 - _mm_cvtepi32_pd (i0), f1 = positions23 - _mm_cvtepi32_pd (i1);
    return { (i4) _mm_unpacklo_epi64 (i0, i1), _mm_movelh_ps (_mm_cvtpd_ps (f0), _mm_cvtpd_ps (f1)),
             (i4) _mm_shuffle_ps ((__m128) mask01, (__m128) mask23, _MM_SHUFFLE (2, 0, 2, 0)) };
#else
    SlotsAndFractions s;
    const double q[4] { positions01[0], positions01[1], positions23[0], positions23[1] };
    const bool r[4] { ((l2) mask01)[0] != 0, ((l2) mask01)[1] != 0, ((l2) mask23)[0] != 0, ((l2) mask23)[1] != 0 };
    for (int k = 0; k < 4; ++k)
    {
        s.slot[k] = (std::int32_t) q[k];
        s.fraction[k] = (float) (q[k] - (double) s.slot[k]);
        s.mask[k] = r[k] ? -1 : 0;
    }
    return s;
#endif
}

// (a[k], a[k], b[k], b[k]).
template <int k>
VORN_HOT f4 pairOfLanes (f4 a, f4 b) noexcept
{
    return __builtin_shufflevector (a, b, k, k, k + 4, k + 4);
}

// Two interleaved stereo frames from a float array: frame `slot` and the next.
VORN_HOT f4 loadTwoFrames (const float* frames, std::int32_t slot) noexcept
{
    f4 v;
    std::memcpy (&v, frames + 2 * (std::ptrdiff_t) slot, sizeof v);
    return v;
}

// Lanes 0 and 1 as the interleaved stereo frame `slot`.
VORN_HOT void storeFrame (float* frames, std::int32_t slot, f4 v) noexcept
{
    std::memcpy (frames + 2 * (std::ptrdiff_t) slot, &v, 2 * sizeof (float));
}

// Two adjacent floats as lanes 0 and 1 (zeros above), and back.
VORN_HOT f4 loadPair (const float* pair) noexcept
{
    f4 v {};
    std::memcpy (&v, pair, 2 * sizeof (float));
    return v;
}
VORN_HOT void storePair (float* pair, f4 v) noexcept { std::memcpy (pair, &v, 2 * sizeof (float)); }

// Lanes 0 and 1, or 2 and 3, moved to 0 and 1, with zeros above.
VORN_HOT f4 lowHalf (f4 v) noexcept { return __builtin_shufflevector (v, f4 {}, 0, 1, 4, 5); }
VORN_HOT f4 highHalf (f4 v) noexcept { return __builtin_shufflevector (v, f4 {}, 2, 3, 4, 5); }

// Lanes 0 and 1 of a and of b, as one vector.
VORN_HOT f4 lowHalves (f4 a, f4 b) noexcept { return __builtin_shufflevector (a, b, 0, 1, 4, 5); }

// Lanes 0 and 1 plus lanes 2 and 3.
VORN_HOT f4 foldHalves (f4 v) noexcept
{
#if defined(__SSE2__)
    return v + _mm_movehl_ps (v, v);
#else
    return f4 { v[0] + v[2], v[1] + v[3], 0.0f, 0.0f };
#endif
}

// 256-bit vectors, for the wide encoding alone: without AVX, GCC turns their
// comparisons into scalar code, so the baseline takes the same values as two
// short vectors. Each operation here is the one of the short vectors in every
// lane, so either way gives the same bits. (The helpers are always inlined, so
// no call passes these types under the two ABIs.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using f8 = float __attribute__ ((vector_size (32)));
using d4 = double __attribute__ ((vector_size (32)));
using l4 = std::int64_t __attribute__ ((vector_size (32)));
using ul4 = std::uint64_t __attribute__ ((vector_size (32))); // for shifts into the sign bit

using i8 = std::int32_t __attribute__ ((vector_size (32)));

VORN_HOT f8 vmin (f8 a, f8 b) noexcept { return b < a ? b : a; }
VORN_HOT f8 vmax (f8 a, f8 b) noexcept { return a < b ? b : a; }
VORN_HOT d4 vmin (d4 a, d4 b) noexcept { return b < a ? b : a; }
// Lane masks and their combinations, as for the short vectors.
VORN_HOT f8 isEqual (f8 a, f8 b) noexcept { return (f8) (a == b); }
VORN_HOT f8 masked (f8 v, f8 mask) noexcept { return (f8) ((i8) v & (i8) mask); }
VORN_HOT d4 isLess (d4 a, d4 b) noexcept { return (d4) (a < b); }
VORN_HOT d4 isAtMost (d4 a, d4 b) noexcept { return (d4) (a <= b); }
VORN_HOT d4 both (d4 a, d4 b) noexcept { return (d4) ((l4) a & (l4) b); }
VORN_HOT d4 either (d4 a, d4 b) noexcept { return (d4) ((l4) a | (l4) b); }
VORN_HOT d4 masked (d4 v, d4 mask) noexcept { return (d4) ((l4) v & (l4) mask); }
VORN_HOT d4 select (d4 mask, d4 a, d4 b) noexcept { return either (masked (a, mask), masked (b, (d4) ~(l4) mask)); }
VORN_HOT d4 vabs (d4 v) noexcept { return (d4) ((l4) v & ~l4 { signBit, signBit, signBit, signBit }); }
VORN_HOT d4 vcopysign (d4 magnitude, d4 sign) noexcept
{
    const l4 bit { signBit, signBit, signBit, signBit };
    return (d4) (((l4) magnitude & ~bit) | ((l4) sign & bit));
}

VORN_HOT f8 joined (f4 low, f4 high) noexcept { return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7); }
VORN_HOT d4 joined (d2 low, d2 high) noexcept { return __builtin_shufflevector (low, high, 0, 1, 2, 3); }
VORN_HOT f4 lowQuad (f8 v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3); }
VORN_HOT f4 highQuad (f8 v) noexcept { return __builtin_shufflevector (v, v, 4, 5, 6, 7); }
VORN_HOT d2 lowPair (d4 v) noexcept { return __builtin_shufflevector (v, v, 0, 1); }
VORN_HOT d2 highPair (d4 v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }
// The four lanes rounded to float, as lanesOf does two.
VORN_HOT f4 lanesOf (d4 v) noexcept { return __builtin_convertvector(v, f4); }

// slotsOf for two frames at once: lanes 0 and 1 of each vector are the first
// frame's, 2 and 3 the second's.
struct SlotsAndFractionsOfTwo
{
    SlotsAndFractions first, second;
};

VORN_HOT SlotsAndFractionsOfTwo slotsOfTwo (d4 positions01, d4 positions23, d4 mask01, d4 mask23) noexcept
{
    const i4 i0 = __builtin_convertvector(positions01, i4), i1 = __builtin_convertvector(positions23, i4);
    const f4 f0 = __builtin_convertvector(positions01 - __builtin_convertvector(i0, d4), f4);
    const f4 f1 = __builtin_convertvector(positions23 - __builtin_convertvector(i1, d4), f4);
    // The masks' low halves, each frame's within its own 128 bits.
    const f8 masks = __builtin_shufflevector ((f8) mask01, (f8) mask23, 0, 2, 8, 10, 4, 6, 12, 14);
    return { { __builtin_shufflevector (i0, i1, 0, 1, 4, 5), __builtin_shufflevector (f0, f1, 0, 1, 4, 5), (i4) lowQuad (masks) },
             { __builtin_shufflevector (i0, i1, 2, 3, 6, 7), __builtin_shufflevector (f0, f1, 2, 3, 6, 7), (i4) highQuad (masks) } };
}
#pragma GCC diagnostic pop

// A value in every lane of a vector of either width, a short vector repeated
// to fill a wide one, and four floats as doubles (the first two, or all four):
// what lets a step be written once for both widths.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename V, typename S>
VORN_HOT V splat (S v) noexcept
{
    if constexpr (std::is_same_v<V, f4>)
        return F (v);
    else if constexpr (std::is_same_v<V, d2>)
        return D (v);
    else if constexpr (std::is_same_v<V, f8>)
        return joined (F (v), F (v));
    else
        return joined (D (v), D (v));
}
template <typename V, typename Short>
VORN_HOT V repeated (Short v) noexcept
{
    if constexpr (sizeof (V) == sizeof (Short))
        return v;
    else
        return joined (v, v);
}
template <typename V>
VORN_HOT V toDoubles (f4 v) noexcept
{
    if constexpr (std::is_same_v<V, d2>)
        return lanesToPair (v);
    else
        return __builtin_convertvector(v, d4);
}
#pragma GCC diagnostic pop

// Four floats at a byte offset into a record, and back.
template <typename Record>
VORN_HOT f4 loadFloats (const Record& r, std::size_t offset) noexcept
{
    f4 v;
    std::memcpy (&v, reinterpret_cast<const unsigned char*> (&r) + offset, sizeof v);
    return v;
}

template <typename Record>
VORN_HOT void storeFloats (Record& r, std::size_t offset, f4 v) noexcept
{
    std::memcpy (reinterpret_cast<unsigned char*> (&r) + offset, &v, sizeof v);
}
} // namespace vorn::simd
