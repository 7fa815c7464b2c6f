// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The steps of the algorithm (tests/ReferenceWarpEngine.cpp numbers them) as
// functions on the vectors of Vectors.h, and the lanes that hold their values.
// Part of the engine's one translation unit (WarpEngine.cpp).

#include "WarpEngine.h"
#include "FastMaths.h"
#include "Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

// The steps hand the wide vectors of Vectors.h to helpers that are always
// inlined: no call passes them under either ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorn::engine
{
using namespace vorn::simd;
using namespace vorn::fast;

constexpr double log2ToneBase = 6.473931133297963; // log2 (88.888885f)

// The lanes of the engine's vectors (plain ints: vector subscripts take no enums).
constexpr int laneX = 0, laneY = 1, laneWindow = 2, laneFeedback = 3;          // the first four float controls
constexpr int laneDirt = 0, laneTone = 1, laneMix = 2, laneOutput = 3;         // the next four
constexpr int laneDrive = 0, laneDriveScale = 1, laneGain = 2, laneEngage = 3; // what the levels give, and smoothed engage
constexpr int laneReverse = 0, laneStutter = 1;                                // pairs of the reverse segment and the stutter play
constexpr int headA = 0, headB = 1, headReverse = 2, headStutter = 3;          // the four read heads
constexpr int laneLeft = 0, laneRight = 1;

// The engine's own constants, read like the fast maths' coefficients (FastMaths.h).
struct Constants
{
    d2 zero, one, fadeShare, fadeMaximum;
    f4 limitHigh, limitLow, unit;
};

alignas (16) inline const Constants constants { D (0.0), D (1.0), D (0.12), D (180.0), F (4.0f), F (-4.0f), F (1.0f) };

VORN_HOT const Constants& constantTable() noexcept
{
    const Constants* t = &constants;
    // clang-format off
    asm ("" : "+r" (t));
    // clang-format on
    return *t;
}

VORN_HOT float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

VORN_HOT float limit4 (float v) noexcept { return std::min (4.0f, std::max (-4.0f, v)); }

// std::min (4, std::max (-4, v)) in each lane.
VORN_HOT f4 limit4 (f4 v) noexcept
{
    const Constants& k = constantTable();
    return vmin (k.limitHigh, vmax (k.limitLow, v));
}

inline float dbToGain (float db) noexcept
{
#if defined(__GLIBC__)
    return ::exp10f (db / 20.0f);
#else
    return std::pow (10.0f, db / 20.0f);
#endif
}

// The float controls x .. output as two vectors of four; engage on its own.
static_assert (offsetof (WarpEngine::Controls, x) == 0 && offsetof (WarpEngine::Controls, dirt) == 16
                   && offsetof (WarpEngine::Controls, engage) == 32 && sizeof (WarpEngine::Controls) == 40,
               "Controls must hold its floats contiguously");
constexpr std::size_t padOffset = 0, soundOffset = 16;

// The heads a block reads. A voice whose weight is exactly 0 through the block
// adds exactly 0 (every history sample is finite): its heads are neither placed
// nor read. Tape Warp reads the two tape heads, Reverse and Stutter one head
// each, Chaos the tape heads and the reverse head.
constexpr int tapeHeads = 1, reverseHead = 2, stutterHead = 4, allHeads = 7;

// The heads of the voices whose weight is not 0, or will not stay 0, through a
// block that starts with these weights and targets.
VORN_HOT int headsInUse (f4 weights, f4 targets) noexcept
{
    const int sounding = nonZeroLanes (weights) | nonZeroLanes (targets); // bit k: voice k
    constexpr int tape = 1 << 0, reverse = 1 << 1, stutter = 1 << 2, chaos = 1 << 3;
    return ((sounding & (tape | chaos)) != 0 ? tapeHeads : 0) | ((sounding & (reverse | chaos)) != 0 ? reverseHead : 0)
           | ((sounding & stutter) != 0 ? stutterHead : 0);
}

// Calls `code` with the heads in use as a compile-time constant, so that each
// set of heads gets code of its own: one settled mode at a time; anything else
// (a crossfade) reads all heads.
template <typename Code>
VORN_HOT void withHeads (int used, Code&& code) noexcept
{
    switch (used)
    {
        case tapeHeads: code (std::integral_constant<int, tapeHeads> {}); break;
        case reverseHead: code (std::integral_constant<int, reverseHead> {}); break;
        case stutterHead: code (std::integral_constant<int, stutterHead> {}); break;
        case tapeHeads | reverseHead: code (std::integral_constant<int, tapeHeads | reverseHead> {}); break;
        default: code (std::integral_constant<int, allHeads> {}); break;
    }
}

// One head's interpolated read of both channels, weighted.
template <int head>
VORN_HOT f4 headRead (const float* history, i4 slots, f4 here, f4 next) noexcept
{
    return loadTwoFrames (history, slots[head]) * pairOfLanes<head> (here, next);
}

// Where the four heads read in one frame, and with what weights.
struct HeadReads
{
    i4 slot;       // headA .. headStutter
    f4 here, next; // weights of each head's slot and of the one after it, the voice mix folded in
};

// Steps 19.3 to 19.5: the heads' interpolated reads mixed into the wet voice.
// Leaving out the heads of silent voices leaves out terms that are 0 (or −0),
// which changes the sum at most in the sign of a zero, and the filter state
// comes out the same for either sign.
template <int used>
VORN_HOT f4 wetOf (const float* h, const HeadReads& fr) noexcept
{
    if constexpr (used == tapeHeads)
        return foldHalves (headRead<headA> (h, fr.slot, fr.here, fr.next) + headRead<headB> (h, fr.slot, fr.here, fr.next));
    else if constexpr (used == (tapeHeads | reverseHead))
        return foldHalves (headRead<headA> (h, fr.slot, fr.here, fr.next) + headRead<headB> (h, fr.slot, fr.here, fr.next)
                           + headRead<headReverse> (h, fr.slot, fr.here, fr.next));
    else if constexpr (used == reverseHead)
        return foldHalves (headRead<headReverse> (h, fr.slot, fr.here, fr.next));
    else if constexpr (used == stutterHead)
        return foldHalves (headRead<headStutter> (h, fr.slot, fr.here, fr.next));
    else
        return foldHalves (headRead<headA> (h, fr.slot, fr.here, fr.next) + headRead<headB> (h, fr.slot, fr.here, fr.next)
                           + headRead<headReverse> (h, fr.slot, fr.here, fr.next)
                           + headRead<headStutter> (h, fr.slot, fr.here, fr.next));
}

// Step 13 in each lane (four, or eight in the wide encoding): the cutoff
// 180·88.888885^tone and the coefficient 1 − exp (−2π·fc / fs) =
// −expm1 (−2π·fc / fs), without cancellation, in float as the filter keeps
// them (within a few parts in 10^7).
template <typename V>
VORN_HOT V toneCoefficients (V tone, f4 cutoffMax, double cutoffToExponent) noexcept
{
    const V cutoff = vmin (splat<V> (180.0f) * (exp2m1Float (tone * splat<V> ((float) log2ToneBase)) + splat<V> (1.0f)), repeated<V> (cutoffMax));
    return -exp2m1Float (cutoff * splat<V> ((float) cutoffToExponent));
}

// The slice, rate, segment and phase steps of two frames (steps 5, 6, 8 and 20).
template <typename V>
struct Derived
{
    V slice, rate, segment, tapeStep, chaosStep;
};

// Steps 15 and 16 for the tape heads of one frame or two: the slots they read
// and whether they read (at least 8 behind, or not a number).
template <typename V>
struct TapeHeads
{
    V slot, reads;
};
template <typename V>
VORN_HOT TapeHeads<V> tapeHeadsOf (V write, V filled, V delays, V size, V zero) noexcept
{
    V q = write - delays;
    q += masked (size, isLess (q, zero));
    const V reads = isAtMost (delays, filled);
    return { masked (q, isLess (q, size)), reads };
}

// Steps 15 and 16 for the reverse and stutter heads of one frame: how far each
// reads behind the write position and the slot it reads, both wrapped into the
// ring (a position outside (−size, write + size), only with controls beyond
// their ranges, takes the full remainder), and whether it reads. Heads not in
// `used` read nothing.
struct OtherHeads
{
    d2 distance, slot, reads;
};
template <int used>
VORN_HOT OtherHeads otherHeadsOf (d2 write, d2 filled, d2 positions, d2 size, const Constants& k) noexcept
{
    constexpr std::int64_t reverseLaneBits = (used & reverseHead) != 0 ? -1 : 0, stutterLaneBits = (used & stutterHead) != 0 ? -1 : 0;
    d2 distance = write - positions;
    d2 slot = positions;
    if (laneBits (both (isLess (-size, positions), isLess (positions, write + size))) == 3)
    {
        distance = wrapLanes (distance, size);
        slot = wrapLanes (slot, size);
    }
    else
    {
        distance = d2 { wrap (distance[laneReverse], size[0]), wrap (distance[laneStutter], size[0]) };
        slot = d2 { wrap (slot[laneReverse], size[0]), wrap (slot[laneStutter], size[0]) };
    }
    const d2 reads = masked (both (isAtMost (k.one, distance), isAtMost (distance, filled)), (d2) l2 { reverseLaneBits, stutterLaneBits });
    return { distance, masked (slot, isLess (slot, size)), reads };
}

// Steps 15 and 16 for one frame: a head reads what has been recorded since
// prepare, never the slot being written; a slot at the size itself (from
// rounding), or none at all, becomes slot 0. Heads not in `used` read nothing.
// `nearest` takes the least distance of the reverse and stutter heads behind
// the write position (a NaN distance is passed over).
template <int used>
VORN_HOT SlotsAndFractions headSlots (std::int32_t writeIndex, double recorded, d2 tapeDelays, d2 positions, d2 size, d2& nearest, const Constants& k) noexcept
{
    constexpr bool tape = (used & tapeHeads) != 0, others = (used & (reverseHead | stutterHead)) != 0;
    const d2 write = D ((double) writeIndex);
    const d2 filledPair = D (recorded);

    TapeHeads<d2> ab { k.zero, k.zero };
    if constexpr (tape)
        ab = tapeHeadsOf (write, filledPair, tapeDelays, size, k.zero);

    OtherHeads rs { k.zero, k.zero, k.zero };
    if constexpr (others)
    {
        rs = otherHeadsOf<used> (write, filledPair, positions, size, k);
        // The tape heads are never near.
        nearest = vmin (nearest, rs.distance);
    }
    return slotsOf (ab.slot, rs.slot, ab.reads, rs.reads);
}

// The gains of tape heads A (lane 0) and the chaos voice (lane 1) from the
// sines of their phases (steps 11 and 17).
VORN_HOT f4 tapeGainsOf (d2 sines) noexcept { return lanesOf (D (0.5) - D (0.5) * sines); }
VORN_HOT f4 tapeGainsOf (d4 sines) noexcept { return lanesOf (D4 (0.5) - D4 (0.5) * sines); } // of four frames' tape heads A
VORN_HOT f4 chaosGainsOf (d2 sines) noexcept { return F (0.3f) + F (0.7f) * lanesOf (sines); }

// Steps 19.4 and 19.5 folded into each head's weights. The wet voice is
// tape·w0 + reverse·w1 + stutter·w2 + chaos·w3, with
// chaos = (0.45·tape + 0.55·reverse)·chaosGain: each head's share.
template <int used>
VORN_HOT HeadReads headReads (const SlotsAndFractions& heads, f4 gainsA, f4 chaosGains, f4 wt, f4 fades, const Constants& k) noexcept
{
    const f4 chaosShare = __builtin_shufflevector (wt, wt, 3, 3, 3, 3) * __builtin_shufflevector (chaosGains, chaosGains, 1, 1, 1, 1);
    const f4 voiceShares = __builtin_shufflevector (wt, wt, 0, 0, 1, 2) + f4 { 0.45f, 0.45f, 0.55f, 0.0f } * chaosShare;
    const f4 gainsAB = __builtin_shufflevector (gainsA, k.unit - gainsA, 0, 4, 0, 4);
    const f4 shares = __builtin_shufflevector (gainsAB, fades, 0, 1, 4, 5) * voiceShares;
    const f4 next = masked (shares * heads.fraction, (f4) heads.mask);
    return { heads.slot, masked (shares, (f4) heads.mask) - next, next };
}

// Steps 19.1 and 19.2 for one frame (its channels in lanes 0 and 1) or two
// (lanes 0 to 3): the input with non-finite samples as 0 (the dry signal,
// which this returns), plus the feedback, limited to ±4, recorded in the
// frames' slots `write`.
template <int frames, typename Amount>
VORN_HOT f4 recordFrames (float* h, std::int32_t n, const std::int32_t* write, f4 raw, f4 feedback, Amount amount) noexcept
{
    const f4 dry = masked (raw, isEqual (raw - raw, F (0.0f))); // non-finite: 0
    const f4 input = limit4 (dry + feedback * amount);
    for (int f = 0; f < frames; ++f)
    {
        const f4 frame = f == 0 ? input : highHalf (input);
        storeFrame (h, write[f], frame);
        if (write[f] == 0)
            storeFrame (h, n, frame);
    }
    return dry;
}

// tanh in each lane of a group of frames, one or four, each frame's channels
// in lanes 0 and 1: four frames go two to a vector, or in the wide encoding
// four to a 256-bit one (the same operations on each value).
template <int frames, bool wide>
VORN_HOT void tanhOfFrames (const f4* v, f4* out) noexcept
{
    if constexpr (frames == 1)
        out[0] = lowHalf (tanhFast (v[0]));
    else if constexpr (wide)
    {
        const f8 t = tanhFast (joined (lowHalves (v[0], v[1]), lowHalves (v[2], v[3])));
        out[0] = lowHalf (lowQuad (t));
        out[1] = highHalf (lowQuad (t));
        out[2] = lowHalf (highQuad (t));
        out[3] = highHalf (highQuad (t));
    }
    else
        for (int g = 0; g < frames; g += 2)
        {
            const f4 t = tanhFast (lowHalves (v[g], v[g + 1]));
            out[g] = lowHalf (t);
            out[g + 1] = highHalf (t);
        }
}

// Step 19.6, dirt, for a group of frames: tanh (wet·drive) / √drive.
template <int frames, bool wide>
VORN_HOT void saturate (const f4* wet, const f4* levels, f4* out) noexcept
{
    f4 driven[frames];
    for (int g = 0; g < frames; ++g)
        driven[g] = wet[g] * levels[g][laneDrive];
    tanhOfFrames<frames, wide> (driven, out);
    for (int g = 0; g < frames; ++g)
        out[g] = out[g] * levels[g][laneDriveScale];
}

// Step 19.8's saturation for a group of frames: the feedback is tanh of the
// filter state with its DC removed.
template <int frames, bool wide>
VORN_HOT void feedbackOf (const f4* blocked, f4* fed) noexcept
{
    tanhOfFrames<frames, wide> (blocked, fed);
}

// Step 19.9 for one frame (lanes 0 and 1, with a scalar wet share and gain) or
// two (lanes 0 to 3, with each frame's share and gain in its lanes).
template <typename Share>
VORN_HOT f4 outputOf (f4 dry, f4 tone, Share m, Share gain) noexcept
{
    if constexpr (std::is_same_v<Share, float>)
        return limit4 (gain * (dry * (1.0f - m) + tone * m));
    else
        return limit4 (gain * (dry * (constantTable().unit - m) + tone * m));
}

// The run goes in blocks of this many frames, enough to spread each block's
// setup thin (the record, about 23 kB, stays on the stack): a multiple of 8,
// because the derived values are taken four frames at a time and the tone
// coefficients eight.
constexpr int blockSize = 96;
// Frames whose audio shares one pass where no head is nearer the write
// position than this; below the tape heads' least distance behind it (8).
constexpr int audioGroup = 4;

// Step 4 for the four mode weights. A weight whose target is 0 stops short of
// it, where its step a·w rounds away (or flushes to 0 with the denormals,
// about 10^-35 at 48 kHz): there it becomes 0, far below anything a float
// sound resolves, so that the voice it weighs adds exactly nothing and its
// heads can rest.
// In the wide encoding the vectors hold eight lanes, and a lane whose mask is
// 0 takes the plain step.
template <typename V>
VORN_HOT V stepWeights (V w, V target, V targetIsZero, float a) noexcept
{
    using Bits = decltype (w == w);
    const V next = w + a * (target - w);
    const V stopped = masked (isEqual (next, w), targetIsZero);
    return masked (next, (V) ~(Bits) stopped);
}

// The wet share m of step 19.9 from the smoothed y, mix and engage.
VORN_HOT float wetShare (f4 pad, f4 sound, float engage) noexcept
{
    return std::min (1.0f, std::max (0.0f, pad[laneY] * sound[laneMix] * engage));
}
} // namespace vorn::engine
