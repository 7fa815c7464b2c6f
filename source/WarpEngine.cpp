// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The literal per-frame algorithm is tests/ReferenceWarpEngine.cpp, with its
// steps numbered; each stage below names the steps it implements. How the run
// stays cheap while sounding as that algorithm (every output sample within 1e-5
// of it, most of them within 1e-6):
// - a run goes in blocks; the control path runs ahead of the audio in stages
//   whose frames are independent wherever the algorithm allows, so that the
//   long chains of arithmetic of neighbouring frames overlap;
// - quantities that depend only on the sample rate are computed in prepare(),
//   and those of a smoothed control only while it moves (a settled control
//   stays bit for bit constant);
// - the positions that place the heads stay in double and go through the same
//   operations as in the literal algorithm, because the heads are where the
//   sound is sensitive: a position off by 1e-6 samples already shows;
// - remainders of positions within two history lengths are an exact compare
//   and add instead of fmod (FastMaths.h);
// - the two channels run side by side in the lanes of a short vector
//   (EngineVectors.h), and the history holds them interleaved, so one load
//   reads a head's two slots for both channels;
// - the voice mix is folded into the four heads' interpolation weights;
// - the rate's exponential and the sines are short polynomials in double; the
//   tone's exponentials and tanh, whose results are float, are evaluated in
//   float four at a time (in the AVX encoding the tanh of four frames, and
//   the sines of four values, in one 256-bit vector); the drive and the
//   output gain use the library, out of line, only when their controls move;
// - a block at the controls' fixed point leaves its records for the next.
// A single frame (the per-frame call) takes the same steps through the same
// helpers, but in code of its own with no block record between them; once
// its snapshot has lasted a few frames, the stages but the audio run ahead for
// a group of frames, and each call plays its own frame's audio from there.
#include "WarpEngine.h"

#include "EngineVectors.h"
#include "FastMaths.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

// The stages hand the wide vectors of EngineVectors.h to helpers that are
// always inlined: no call passes them under either ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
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

alignas (16) const Constants constants { D (0.0), D (1.0), D (0.12), D (180.0), F (4.0f), F (-4.0f), F (1.0f) };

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

float dbToGain (float db) noexcept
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

// Step 13 in each lane: the cutoff 180·88.888885^tone and the coefficient
// 1 − exp (−2π·fc / fs) = −expm1 (−2π·fc / fs), without cancellation, in float
// as the filter keeps them (within a few parts in 10^7).
VORN_HOT f4 toneCoefficients (f4 tone, f4 cutoffMax, double cutoffToExponent) noexcept
{
    const Constants& k = constantTable();
    const f4 cutoff = vmin (F (180.0f) * (exp2m1Quad (tone * F ((float) log2ToneBase)) + k.unit), cutoffMax);
    return -exp2m1Quad (cutoff * F ((float) cutoffToExponent));
}

// The same in eight lanes, for the wide encoding.
VORN_HOT f8 toneCoefficients (f8 tone, f4 cutoffMax, double cutoffToExponent) noexcept
{
    const f8 cutoff = vmin (F8 (180.0f) * (exp2m1Oct (tone * F8 ((float) log2ToneBase)) + F8 (1.0f)), joined (cutoffMax, cutoffMax));
    return -exp2m1Oct (cutoff * F8 ((float) cutoffToExponent));
}

// The slice, rate, segment and phase steps of two frames (steps 5, 6, 8 and 20).
struct DerivedPair
{
    d2 slice, rate, segment, tapeStep, chaosStep;
};
// The same for four frames.
struct DerivedFour
{
    d4 slice, rate, segment, tapeStep, chaosStep;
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
        distance = wrapPair (distance, size);
        slot = wrapPair (slot, size);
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

// Steps 19.1 and 19.2: the input with non-finite samples as 0 (the dry
// signal, which this returns) plus the feedback, recorded in slot `write`.
VORN_HOT f4 recordFrame (float* h, std::int32_t n, std::int32_t write, f4 raw, f4 feedback, float amount) noexcept
{
    const f4 dry = masked (raw, isEqual (raw - raw, F (0.0f))); // non-finite: 0
    const f4 input = limit4 (dry + feedback * amount);
    storeFrame (h, write, input);
    if (write == 0)
        storeFrame (h, n, input);
    return dry;
}

// Step 19.6 for one frame.
VORN_HOT f4 saturate (f4 wet, float drive, float driveScale) noexcept { return lowHalf (tanhQuad (wet * drive)) * driveScale; }

// Step 19.9 for the frame in lanes 0 and 1.
VORN_HOT f4 outputOf (f4 dry, f4 tone, float m, float gain) noexcept { return limit4 (gain * (dry * (1.0f - m) + tone * m)); }

// The run goes in blocks of this many frames, enough to spread each block's
// setup thin (the record, about 23 kB, stays on the stack): a multiple of 8,
// because the derived values are taken four frames at a time and the tone
// coefficients eight.
constexpr int blockSize = 96;
// Frames whose audio shares one pass where no head is nearer the write
// position than this; below the tape heads' least distance behind it (8).
constexpr int lookAhead = 4;
} // namespace

// The state a run works on, copied in from the members once and out once: in
// locals, because the buffers and the history writes could alias members,
// which would force every value through memory.
struct WarpEngine::RunState
{
    f4 pad, sound; // smoothed (x, y, window, feedback) and (dirt, tone, mix, output)
    float engage;
    f4 weights; // of the four voices
    double tapePhase, chaosPhase;
    d2 counts, lengths, starts; // laneReverse and laneStutter; starts: of the reverse segment and of the stutter slice
    d2 fadeScale;               // 1 / the fade length of each segment
    std::int32_t write, repeats, side;
    double recorded;
    double limit;               // frames from the block's first to the grid point, or infinity
    f4 tone, feedback, blocker; // laneLeft and laneRight of the filter, feedback and DC blocker states

    // Derived values of a smoothed control, and the values they are for.
    float keyX, keyWindow, keyTone;
    double slice, rate, segment, tapeStep, chaosStep;
    float toneK;
    f4 levelKeys; // dirt and output the levels are for, in laneDirt and laneOutput
    f4 levels;    // laneDrive .. laneEngage

    VORN_HOT static RunState of (const WarpEngine& e) noexcept
    {
        RunState s;
        s.loadControls (e);
        s.loadSegments (e);
        s.loadFilters (e);
        s.loadDerived (e);
        return s;
    }

    // The smoothed controls and the mode weights.
    VORN_HOT void loadControls (const WarpEngine& e) noexcept
    {
        pad = loadFloats (e.smoothed, padOffset);
        sound = loadFloats (e.smoothed, soundOffset);
        engage = e.smoothed.engage;
        std::memcpy (&weights, e.modeWeights.data(), sizeof weights);
    }

    // The segments, phases and the write position.
    VORN_HOT void loadSegments (const WarpEngine& e) noexcept
    {
        tapePhase = e.tapePhase;
        chaosPhase = e.chaosPhase;
        counts = d2 { e.reverseCount, e.stutterCount };
        lengths = d2 { e.reverseLength, e.stutterLength };
        starts = d2 { e.reverseStart, e.stutterStart };
        const Constants& k = constantTable();
        fadeScale = k.one / vmin (k.fadeShare * lengths, k.fadeMaximum);
        write = e.writeIndex;
        repeats = e.stutterRepeats;
        side = e.rateSide;
        recorded = (double) e.filled;
        limit = e.segmentLimit;
    }

    // The filter, feedback and DC blocker states.
    VORN_HOT void loadFilters (const WarpEngine& e) noexcept
    {
        tone = loadPair (&e.toneL);
        feedback = loadPair (&e.feedbackL);
        blocker = loadPair (&e.blockerL);
    }
    // The derived values, the levels and what they are for.
    VORN_HOT void loadDerived (const WarpEngine& e) noexcept
    {
        keyX = e.derivedKeyX;
        keyWindow = e.derivedKeyWindow;
        keyTone = e.derivedKeyTone;
        slice = e.sliceLength;
        rate = e.rate;
        segment = e.segmentLength;
        tapeStep = e.tapeStep;
        chaosStep = e.chaosStep;
        toneK = e.toneCoefficient;
        levelKeys = f4 { e.levelKeyDirt, 0.0f, 0.0f, e.levelKeyOutput };
        levels = f4 { e.drive, e.driveScale, e.outputGain, 0.0f };
    }

    // Steps 19.7 and 19.8 but the feedback's saturation: the tone filter and the DC blocker.
    VORN_HOT void filter (f4 saturated, float toneK, f4 pole) noexcept
    {
        const f4 toneBefore = tone;
        tone += toneK * (saturated - tone);
        blocker = (tone - toneBefore) + pole * blocker;
    }

    // Steps 3, 4 and 6: one step of the control smoothing and the mode crossfade.
    VORN_HOT void smooth (const RunConstants& r) noexcept;
    // The levels of step 18 for the smoothed dirt and output.
    VORN_HOT void followLevels (WarpEngine& e) noexcept;

    VORN_HOT void into (WarpEngine& e) const noexcept
    {
        storeControls (e);
        storeSegments (e);
        storeFilters (e);
        storeDerived (e);
    }

    VORN_HOT void storeControls (WarpEngine& e) const noexcept
    {
        storeFloats (e.smoothed, padOffset, pad);
        storeFloats (e.smoothed, soundOffset, sound);
        e.smoothed.engage = engage;
        std::memcpy (e.modeWeights.data(), &weights, sizeof weights);
    }

    VORN_HOT void storeSegments (WarpEngine& e) const noexcept
    {
        e.tapePhase = tapePhase;
        e.chaosPhase = chaosPhase;
        e.reverseCount = counts[laneReverse];
        e.stutterCount = counts[laneStutter];
        e.reverseLength = lengths[laneReverse];
        e.stutterLength = lengths[laneStutter];
        e.reverseStart = starts[laneReverse];
        e.stutterStart = starts[laneStutter];
        e.segmentLimit = limit;
        e.writeIndex = write;
        e.filled = (std::int32_t) recorded;
        e.stutterRepeats = repeats;
        e.rateSide = side;
    }

    VORN_HOT void storeFilters (WarpEngine& e) const noexcept
    {
        storePair (&e.toneL, tone);
        storePair (&e.feedbackL, feedback);
        storePair (&e.blockerL, blocker);
    }

    VORN_HOT void storeDerived (WarpEngine& e) const noexcept
    {
        e.derivedKeyX = keyX;
        e.derivedKeyWindow = keyWindow;
        e.derivedKeyTone = keyTone;
        e.sliceLength = slice;
        e.segmentLength = segment;
        e.tapeStep = tapeStep;
        e.rate = rate;
        e.chaosStep = chaosStep;
        e.toneCoefficient = toneK;
        // The levels' members are kept current by updateLevels.
    }
};

// What the stages hand on to one another for each frame of a block of up to
// `capacity` frames.
template <int capacity>
struct WarpEngine::StageRecord
{
    static constexpr int frames = capacity;

    // Smoothing and derived values.
    alignas (16) f4 pad[capacity], sound[capacity], weights[capacity];
    alignas (16) f4 levels[capacity]; // laneDrive .. laneEngage
    alignas (16) float toneK[capacity];
    alignas (16) double slice[capacity], rate[capacity], segment[capacity], tapeStep[capacity], chaosStep[capacity];
    int settledFrames = 0; // the frames above hold one settled block's values

    // Segments and phases.
    alignas (16) f4 fades[capacity];      // laneReverse, laneStutter
    alignas (16) d2 phases[capacity];     // (tape phase + 1/4, chaos phase): the sines of the gains
    alignas (16) d2 tapeDelays[capacity]; // how far heads A and B read behind the write position
    alignas (16) d2 positions[capacity];  // laneReverse, laneStutter: where the reverse and stutter heads read
    alignas (16) double recorded[capacity];
    std::int32_t write[capacity];

    // The heads, for the audio.
    using Heads = HeadReads;
    alignas (16) Heads heads[capacity];
    alignas (16) float mix[capacity];
    bool near[capacity / lookAhead]; // per group of lookAhead frames: a head reads one of the last lookAhead slots written

    // The first `count` frames take the state's derived values, which hold
    // still through the block.
    VORN_HOT void holdDerived (const RunState& s, int count) noexcept
    {
        for (int j = 0; j < count; ++j)
        {
            slice[j] = s.slice;
            rate[j] = s.rate;
            segment[j] = s.segment;
            tapeStep[j] = s.tapeStep;
            chaosStep[j] = s.chaosStep;
            toneK[j] = s.toneK;
        }
    }
};

// What a run reads and never changes: the snapshot's targets, the limits of the
// derived values and the history.
struct WarpEngine::RunConstants
{
    std::int32_t n;
    d2 size; // n in both lanes
    float a; // the smoothing coefficient, step 2
    f4 targetPad, targetSound;
    float targetEngage;
    f4 targetWeights;
    f4 targetWeightIsZero; // lane masks
    d2 fs, inverseRate, sliceMin, sliceMax, segmentMin, segmentMax;
    f4 cutoffMax;
    f4 pole; // of the DC blocker
    float* history;

    VORN_HOT static RunConstants of (WarpEngine& e, const Controls& c) noexcept
    {
        const Constants& k = constantTable();
        const double fs = e.sampleRate;
        return {
            e.historySize,
            D ((double) e.historySize),
            e.smoothingCoefficient,
            loadFloats (c, padOffset),
            loadFloats (c, soundOffset),
            c.engage,
            (f4) ((i4 { 0, 1, 2, 3 } == c.mode) & (i4) k.unit),
            (f4) (i4 { 0, 1, 2, 3 } != c.mode),
            D (fs),
            D (e.inverseSampleRate),
            D (e.sliceMinimum),
            D (e.sliceMaximum),
            D (e.segmentMinimum),
            D (e.segmentMaximum),
            F (e.cutoffMaximum),
            F (e.blockerPole),
            e.history.data(),
        };
    }

    // Steps 5, 6 and 8, and the phase steps of step 20, for the x and window in
    // lanes 0 and 1.
    VORN_HOT DerivedPair derived (f4 xf, f4 windowf) const noexcept
    {
        const Constants& k = constantTable();
        const d2 x = lanesToPair (xf);
        const d2 window = lanesToPair (windowf);

        d2 sl = window * D (0.001) * fs;
        sl = select (isLess (sl, sliceMin), sliceMin, vmin (sl, sliceMax));
        d2 seg = (D (1.35) - x) * sl;
        seg = select (isLess (seg, segmentMin), segmentMin, vmin (seg, segmentMax));
        const d2 e = exp2m1Fine ((x - D (0.5)) * D (4.0)) + k.one; // 2^((x − 0.5)·4)
        return { sl, e, seg, vabs (k.one - e) / sl, (D (18.0) + D (1500.0) * lanesToPair (xf * xf)) * inverseRate };
    }

    // The same for the four frames in the lanes, for the wide encoding.
    VORN_HOT DerivedFour derivedFour (f4 xf, f4 windowf, const Constants& k) const noexcept
    {
        const d4 one = joined (k.one, k.one);
        const d4 sliceMin4 = joined (sliceMin, sliceMin), sliceMax4 = joined (sliceMax, sliceMax);
        const d4 segmentMin4 = joined (segmentMin, segmentMin), segmentMax4 = joined (segmentMax, segmentMax);
        const d4 x = __builtin_convertvector(xf, d4);
        const d4 window = __builtin_convertvector(windowf, d4);

        d4 sl = window * D4 (0.001) * joined (fs, fs);
        sl = select (isLess (sl, sliceMin4), sliceMin4, vmin (sl, sliceMax4));
        d4 seg = (D4 (1.35) - x) * sl;
        seg = select (isLess (seg, segmentMin4), segmentMin4, vmin (seg, segmentMax4));
        const d4 e = exp2m1Four ((x - D4 (0.5)) * D4 (4.0)) + one;
        return { sl, e, seg, vabs (one - e) / sl,
                 (D4 (18.0) + D4 (1500.0) * __builtin_convertvector(xf * xf, d4)) * joined (inverseRate, inverseRate) };
    }
};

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

    // Step 2, and the limits of steps 5, 8 and 13.
    const double fs = sampleRate;
    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));
    sliceMinimum = 0.025 * fs;
    sliceMaximum = 0.75 * fs;
    segmentMinimum = 0.018 * fs;
    segmentMaximum = 0.9 * fs;
    cutoffMaximum = (float) (0.45 * fs);
    blockerPole = (float) std::exp (-twoPi * 5.0 / fs);
    cutoffToExponent = log2e * -twoPi / fs;
    inverseSampleRate = 1.0 / fs;

#if VORN_WIDE_VECTORS
    wideVectors = wideEncodingAvailable();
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

    // Step 1.
    if (! primed)
    {
        smoothed = c;
        primed = true;
    }

#if VORN_WIDE_VECTORS
    if (wideVectors)
    {
        if (numFrames == 1)
            frameWide (inL, inR, outL, outR, c);
        else
            runWide (inL, inR, outL, outR, numFrames, c);
        return;
    }
#endif
    runBaseline (inL, inR, outL, outR, numFrames, c);
}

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

VORN_HOT void WarpEngine::RunState::smooth (const RunConstants& r) noexcept
{
    const float a = r.a;
    pad += a * (r.targetPad - pad);
    sound += a * (r.targetSound - sound);
    engage += a * (r.targetEngage - engage);
    weights = stepWeights (weights, r.targetWeights, r.targetWeightIsZero, a);
}

VORN_HOT void WarpEngine::RunState::followLevels (WarpEngine& e) noexcept
{
    constexpr int levelLanes = 1 << laneDirt | 1 << laneOutput;
    if (differIn (levelLanes, sound, levelKeys))
    {
        e.updateLevels (sound[laneDirt], sound[laneOutput]);
        levelKeys = sound;
        levels = f4 { e.drive, e.driveScale, e.outputGain, 0.0f };
    }
}

// The wet share m of step 19.9 from the smoothed y, mix and engage.
VORN_HOT float wetShare (f4 pad, f4 sound, float engage) noexcept
{
    return std::min (1.0f, std::max (0.0f, pad[laneY] * sound[laneMix] * engage));
}

// Steps 3 to 6, 8 and 13, and the levels of step 18: the control smoothing and
// the mode crossfade, s + a·(target − s) in each lane, a recursion frame by
// frame; with it, four frames at a time, the slice, rate, segment, tone
// coefficient and phase steps, which do not depend on one another, so that
// they fill the recursion's waits.
template <bool wide, typename Record>
VORN_HOT void WarpEngine::smoothAndDerive (RunState& s, Record& b, const RunConstants& r, int count) noexcept
{
    const Constants& k = constantTable();
    const float a = r.a;

    // Whether x, window and tone hold still through the block: one more step
    // of smoothing leaves them as they are (then so does every later one), and
    // the derived values are those of these values.
    const f4 stepPad = s.pad + a * (r.targetPad - s.pad), stepSound = s.sound + a * (r.targetSound - s.sound);
    const bool held = stepPad[laneX] == s.pad[laneX] && stepPad[laneWindow] == s.pad[laneWindow]
                      && stepSound[laneTone] == s.sound[laneTone] && s.pad[laneX] == s.keyX
                      && s.pad[laneWindow] == s.keyWindow && s.sound[laneTone] == s.keyTone;
    // The same for dirt and output, which the levels come from.
    constexpr int levelLanes = 1 << laneDirt | 1 << laneOutput;
    const bool levelsHeld = stepSound[laneDirt] == s.sound[laneDirt] && stepSound[laneOutput] == s.sound[laneOutput]
                            && ! differIn (levelLanes, s.sound, s.levelKeys);

    // At their fixed point (one more step leaves every control and weight bit
    // for bit as it is, so every later step does too), with the derived values
    // and the levels current, the whole block has the same controls: the
    // recursion is skipped.
    if (held && levelsHeld && sameBits (stepPad, s.pad) && sameBits (stepSound, s.sound)
        && sameBits (f4 { s.engage + a * (r.targetEngage - s.engage) }, f4 { s.engage })
        && sameBits (stepWeights (s.weights, r.targetWeights, r.targetWeightIsZero, a), s.weights))
    {
        // A block before this one in the run was settled at the same point
        // and left these very values.
        if (b.settledFrames >= count)
            return;
        b.settledFrames = count;
        f4 levels = s.levels;
        levels[laneEngage] = s.engage;
        const float mix = wetShare (s.pad, s.sound, s.engage);
        for (int j = 0; j < count; ++j)
        {
            b.mix[j] = mix;
            b.pad[j] = s.pad;
            b.sound[j] = s.sound;
            b.weights[j] = s.weights;
            b.levels[j] = levels;
        }
        b.holdDerived (s, count);
        return;
    }

    b.settledFrames = 0;

    // Steps 5, 6 and 8, and the phase steps of step 20, for two frames.
    const auto derivePair = [&](int pair) __attribute__ ((always_inline))
    {
        const f4* pad = b.pad + pair;
        const DerivedPair d = r.derived (f4 { pad[0][laneX], pad[1][laneX], 0.0f, 0.0f }, f4 { pad[0][laneWindow], pad[1][laneWindow], 0.0f, 0.0f });
        store (b.slice + pair, d.slice);
        store (b.rate + pair, d.rate);
        store (b.segment + pair, d.segment);
        store (b.tapeStep + pair, d.tapeStep);
        store (b.chaosStep + pair, d.chaosStep);
    };

    // The same for four frames, in the wide encoding.
    const auto deriveQuad = [&](int j) __attribute__ ((always_inline))
    {
        const f4* pad = b.pad + j; // one base for the four frames' loads
        const DerivedFour d = r.derivedFour (f4 { pad[0][laneX], pad[1][laneX], pad[2][laneX], pad[3][laneX] },
                                             f4 { pad[0][laneWindow], pad[1][laneWindow], pad[2][laneWindow], pad[3][laneWindow] }, k);
        std::memcpy (b.slice + j, &d.slice, sizeof d.slice);
        std::memcpy (b.rate + j, &d.rate, sizeof d.rate);
        std::memcpy (b.segment + j, &d.segment, sizeof d.segment);
        std::memcpy (b.tapeStep + j, &d.tapeStep, sizeof d.tapeStep);
        std::memcpy (b.chaosStep + j, &d.chaosStep, sizeof d.chaosStep);
    };

    // The wide encoding runs the recursion on 256-bit vectors, the pad and
    // sound controls in one and the weights and engage in another: the same
    // operations in each lane, with no stop for engage, which the weights'
    // stopping rule leaves alone.
    if constexpr (wide)
    {
        const f8 a8 = F8 (a);
        const f8 controlTargets = joined (r.targetPad, r.targetSound);
        const f8 weightTargets = joined (r.targetWeights, f4 { r.targetEngage, 0.0f, 0.0f, 0.0f });
        const f8 stops = joined (r.targetWeightIsZero, f4 {});
        f8 controls = joined (s.pad, s.sound);
        f8 weights = joined (s.weights, f4 { s.engage, 0.0f, 0.0f, 0.0f });
        for (int q = 0; q < count; ++q)
        {
            controls += a8 * (controlTargets - controls);
            weights = stepWeights (weights, weightTargets, stops, a);
            if (! levelsHeld)
            {
                s.sound = highQuad (controls);
                s.followLevels (*this);
            }
            b.pad[q] = lowQuad (controls);
            b.sound[q] = highQuad (controls);
            b.weights[q] = lowQuad (weights);
            b.levels[q] = s.levels;
            b.levels[q][laneEngage] = weights[4];
        }
        s.pad = lowQuad (controls);
        s.sound = highQuad (controls);
        s.weights = lowQuad (weights);
        s.engage = weights[4];
        // Past the end the last values repeat, for the groups of four below.
        for (int q = count; q < ((count + 3) & ~3); ++q)
        {
            b.pad[q] = s.pad;
            b.sound[q] = s.sound;
            b.weights[q] = s.weights;
            b.levels[q] = b.levels[count - 1];
        }
    }

    for (int j = 0; j < count; j += 4)
    {
        if constexpr (! wide)
            for (int q = j; q < j + 4; ++q)
            {
                if (q < count) // past the end the last values repeat, for the pairs below
                {
                    s.smooth (r);
                    if (! levelsHeld)
                        s.followLevels (*this);
                }
                b.pad[q] = s.pad;
                b.sound[q] = s.sound;
                b.weights[q] = s.weights;
                b.levels[q] = s.levels;
                b.levels[q][laneEngage] = s.engage;
            }
        // The wet shares of the four frames at once.
        const auto lanesOfFour = [&](const f4* v, int lane) __attribute__ ((always_inline))
        {
            v += j;
            return f4 { v[0][lane], v[1][lane], v[2][lane], v[3][lane] };
        };
        const f4 shares = lanesOfFour (b.pad, laneY) * lanesOfFour (b.sound, laneMix) * lanesOfFour (b.levels, laneEngage);
        const f4 mix = vmin (k.unit, vmax (F (0.0f), shares)); // as wetShare
        std::memcpy (b.mix + j, &mix, sizeof mix);
        if (held)
            continue;

        // The wide encoding takes these steps after the recursion, below.
        if constexpr (wide)
            continue;

        derivePair (j);
        if (j + 2 < count)
            derivePair (j + 2);

        // Step 13.
        const f4* sound = b.sound + j;
        const f4 tone { sound[0][laneTone], sound[1][laneTone], sound[2][laneTone], sound[3][laneTone] };
        const f4 coefficient = toneCoefficients (tone, r.cutoffMax, cutoffToExponent);
        std::memcpy (b.toneK + j, &coefficient, sizeof coefficient);
    }

    const int last = count - 1;
    // In the wide encoding steps 5, 6 and 8 four frames to a vector and step
    // 13 eight, after the recursion: apart from it, the frames overlap one
    // another. For step 13 the last frame's controls repeat past the block's
    // end, up to a multiple of eight frames.
    if constexpr (wide)
        if (! held)
        {
            for (int j = 0; j < count; j += 4)
                deriveQuad (j);
            for (int j = count; j < ((count + 7) & ~7); ++j)
                b.sound[j] = b.sound[last];
            for (int j = 0; j < count; j += 8)
            {
                const f4* sound = b.sound + j;
                const f8 tone { sound[0][laneTone], sound[1][laneTone], sound[2][laneTone], sound[3][laneTone],
                                sound[4][laneTone], sound[5][laneTone], sound[6][laneTone], sound[7][laneTone] };
                const f8 coefficient = toneCoefficients (tone, r.cutoffMax, cutoffToExponent);
                std::memcpy (b.toneK + j, &coefficient, sizeof coefficient);
            }
        }
    if (held)
        b.holdDerived (s, count);
    else
    {
        s.keyX = b.pad[last][laneX];
        s.keyWindow = b.pad[last][laneWindow];
        s.keyTone = b.sound[last][laneTone];
        s.slice = b.slice[last];
        s.rate = b.rate[last];
        s.segment = b.segment[last];
        s.tapeStep = b.tapeStep[last];
        s.chaosStep = b.chaosStep[last];
        s.toneK = b.toneK[last];
    }
}

// Steps 7, 9, 10, 12, the grid limit of 8, the tape phases of 11, the read
// positions of 14 and the advance of 20: recursions, frame by frame. The
// segments and phases run on whatever the mode; what places the heads not in
// `used` is left out.
template <int used, typename Record>
VORN_HOT void WarpEngine::advanceSegmentsAndPhases (RunState& s, Record& b, const RunConstants& r, int count) noexcept
{
    constexpr bool tape = (used & tapeHeads) != 0, others = (used & (reverseHead | stutterHead)) != 0;
    const Constants& k = constantTable();

    // Steps 12, 14 and 20 for frame j, whose rate rt lies on the side `above`
    // (rt >= 1). `wraps`: the write position may reach the ring's end, and the
    // history fill its size.
    const auto advance = [&](int j, double rt, bool above, bool wraps) __attribute__ ((always_inline))
    {
        // Step 12.
        if constexpr (others)
            b.fades[j] = lanesOf (vmin (k.one, vmax (k.zero, vmin (s.lengths - s.counts, s.counts) * s.fadeScale)));

        // Step 14: how far behind the write position the tape heads read, within
        // (0, size), so it needs no wrap; the other two as positions.
        if constexpr (tape)
        {
            b.phases[j] = d2 { s.tapePhase + 0.25, s.chaosPhase }; // cos (2π·tapePhase) as a sine a quarter cycle on
            double phaseB = s.tapePhase + 0.5;
            if (phaseB >= 1.0)
                phaseB -= 1.0;
            const d2 phases { s.tapePhase, phaseB };
            const d2 u = above ? k.one - phases : phases;
            b.tapeDelays[j] = u * b.slice[j] + D (8.0);
        }
        if constexpr (others)
            b.positions[j] = s.starts + s.counts * d2 { -rt, 1.0 }; // start − count·rate, start + count
        b.write[j] = s.write;
        b.recorded[j] = s.recorded;

        // Step 20. Both phases stay in [0, 1) and their steps are not negative.
        const double nextA = s.tapePhase + b.tapeStep[j], nextChaos = s.chaosPhase + b.chaosStep[j];
        s.tapePhase = nextA < 1.0 ? nextA : fractional (nextA);
        s.chaosPhase = nextChaos < 1.0 ? nextChaos : fractional (nextChaos);
        s.counts += k.one;
        if (wraps)
        {
            s.write = s.write + 1 == r.n ? 0 : s.write + 1;
            s.recorded = std::min (s.recorded + 1.0, r.size[0]);
        }
        else
            s.write = s.write + 1;
    };

    for (int j = 0; j < count;)
    {
        // Once the history is full, the frames from j on that start no
        // segment, keep the rate on the last frame's side and do not bring the
        // write position to the ring's end run without testing for those
        // events. One frame is kept in hand on the segments' lengths: a block's
        // few roundings of counts below 2^30, and of lengths − counts, are far
        // smaller.
        const d2 left = s.lengths - s.counts;
        const double frames = std::min (left[laneReverse], left[laneStutter]);
        const bool steady = count > 1 && s.side != 0 && s.recorded == r.size[0] && frames > 1.0
                            && laneBits (both (isLess (k.zero, s.lengths), isLess (s.lengths, D (1073741824.0)))) == 3
                            && laneBits (isLess (D (-1073741824.0), s.counts)) == 3;
        if (steady)
        {
            const int end = std::min ({ count, j + r.n - 1 - s.write, frames - 1.0 < (double) (count - j) ? j + (int) (frames - 1.0) : count });
            // A frame whose rate turns side ends the span.
            if (s.side > 0)
                for (; j < end && b.rate[j] >= 1.0; ++j)
                    advance (j, b.rate[j], true, false);
            else
                for (; j < end && ! (b.rate[j] >= 1.0); ++j)
                    advance (j, b.rate[j], false, false);
            if (j == count)
                break;
        }

        // Steps 9 and 10: a new reverse segment and a new stutter play where the
        // current ones have run their length; a stutter slice is recaptured
        // after four plays.
        if (laneBits (either (isEqual (s.lengths, k.zero), isAtMost (s.lengths, s.counts))) != 0)
        {
            const double left = s.limit - (double) j; // frames from this one to the grid point
            const double sg = left >= 1.0 ? std::min (b.segment[j], left) : b.segment[j];
            if (s.lengths[laneReverse] == 0.0 || s.counts[laneReverse] >= s.lengths[laneReverse])
            {
                s.counts[laneReverse] = 0.0;
                s.lengths[laneReverse] = sg;
                s.starts[laneReverse] = (double) s.write - 1.0;
            }
            if (s.lengths[laneStutter] == 0.0 || s.counts[laneStutter] >= s.lengths[laneStutter])
            {
                s.lengths[laneStutter] = sg;
                s.counts[laneStutter] = 0.0;
                bool capture = s.starts[laneStutter] == 0.0;
                if (! capture)
                    capture = s.repeats++ >= 3;
                if (capture)
                {
                    s.starts[laneStutter] = (double) s.write - sg;
                    s.repeats = 0;
                }
            }
            s.fadeScale = k.one / vmin (k.fadeShare * s.lengths, k.fadeMaximum);
        }

        // Step 7: where the rate crosses 1 the tape heads' delays mirror; the
        // reflected phase keeps each head where it is.
        const double rt = b.rate[j];
        const std::int32_t sideNow = rt >= 1.0 ? 1 : -1;
        if (sideNow != s.side)
        {
            if (s.side != 0 && s.tapePhase > 0.0)
                s.tapePhase = 1.0 - s.tapePhase;
            s.side = sideNow;
        }
        advance (j, rt, rt >= 1.0, true);
        ++j;
    }
    s.limit -= (double) count; // once per block, not per frame: only segment starts read it
}

// Steps 11 and 15 to 17, the wet share of step 18, and the voice mix of step
// 19.4 and 19.5 folded into each head's weights: frame by frame but independent.
// Heads not in `used` read nothing.
template <int used, bool wide, typename Record>
VORN_HOT void WarpEngine::placeHeads (Record& b, const RunConstants& r, int count) noexcept
{
    constexpr int capacity = Record::frames;
    constexpr bool tape = (used & tapeHeads) != 0, others = (used & (reverseHead | stutterHead)) != 0;
    // The reverse and stutter lanes in use.
    constexpr std::int64_t reverseLaneBits = (used & reverseHead) != 0 ? -1 : 0, stutterLaneBits = (used & stutterHead) != 0 ? -1 : 0;
    const Constants& k = constantTable();
    const d2 size = r.size;
    if constexpr (! others)
        std::fill (b.near, b.near + capacity / lookAhead, false);
    // The reverse and stutter heads' least distance behind the write position
    // in the group of lookAhead frames so far (a NaN distance is passed over).
    d2 nearest = D (std::numeric_limits<double>::infinity());

    // Tape Warp alone needs no chaos gain: one pair of sines gives the tape
    // gains of two frames.
    // In the wide encoding the sines go four at a time, the same operations on
    // each value.
    const int last = count - 1;
    alignas (16) float tapeGainAt[capacity];
    // Past the block's end, up to a multiple of four frames, the last frame's
    // phases repeat, so that the sines read whole vectors.
    if constexpr (tape && wide)
        for (int j = count; j < ((count + 3) & ~3); ++j)
            b.phases[j] = b.phases[last];
    if constexpr (used == tapeHeads && wide)
        for (int j = 0; j < count; j += 4)
        {
            d4 early, late;
            std::memcpy (&early, b.phases + j, sizeof early);
            std::memcpy (&late, b.phases + j + 2, sizeof late);
            const f4 gains = tapeGainsOf (sin2PiFour (__builtin_shufflevector (early, late, 0, 2, 4, 6)));
            std::memcpy (tapeGainAt + j, &gains, sizeof gains);
        }
    else if constexpr (used == tapeHeads)
        for (int j = 0; j < count; j += 2)
        {
            const f4 gains = tapeGainsOf (sin2PiPair (d2 { b.phases[j][0], b.phases[std::min (j + 1, last)][0] }));
            tapeGainAt[j] = gains[0];
            tapeGainAt[j + 1] = gains[1];
        }
    // The sines of the tape and chaos gains (steps 11 and 17) of each frame.
    constexpr bool chaosSines = tape && used != tapeHeads && wide;
    alignas (16) d2 sinesAt[capacity];
    if constexpr (chaosSines)
        for (int j = 0; j < count; j += 2)
        {
            d4 phases;
            std::memcpy (&phases, b.phases + j, sizeof phases);
            const d4 sines = sin2PiFour (phases);
            std::memcpy (sinesAt + j, &sines, sizeof sines);
        }

    // In the wide encoding the reverse and stutter heads go ahead of the main
    // loop, two frames to a vector (the same operations on each value), and
    // with them the groups' nearness and, where the tape heads read too, the
    // slots of all four.
    constexpr bool othersAhead = others && wide;
    alignas (32) d2 otherSlotAt[capacity], otherReadsAt[capacity];
    alignas (16) f4 fractionAt[capacity];
    alignas (16) i4 maskAt[capacity];
    if constexpr (othersAhead)
    {
        // An odd frame at the end pairs with a copy of itself.
        if ((count & 1) != 0)
        {
            b.positions[count] = b.positions[last];
            b.write[count] = b.write[last];
            b.recorded[count] = b.recorded[last];
            b.tapeDelays[count] = b.tapeDelays[last];
        }
        const d4 size4 = joined (size, size), one4 = joined (k.one, k.one);
        const d4 lanes4 = (d4) l4 { reverseLaneBits, stutterLaneBits, reverseLaneBits, stutterLaneBits };
        constexpr int lanesInUse = (reverseLaneBits != 0 ? 1 << laneReverse : 0) | (stutterLaneBits != 0 ? 1 << laneStutter : 0);
        // The pair of frames j and j + 1; returns the reverse and stutter heads' distances.
        const auto placePair = [&](int j) __attribute__ ((always_inline))
        {
            d4 positions;
            std::memcpy (&positions, b.positions + j, sizeof positions);
            const d2 writes = pairOfInts (b.write + j);
            const d4 write = __builtin_shufflevector (writes, writes, 0, 0, 1, 1);
            const d4 inside = both (isLess (-size4, positions), isLess (positions, write + size4));
            d2 recorded;
            std::memcpy (&recorded, b.recorded + j, sizeof recorded);
            const d4 filled = __builtin_shufflevector (recorded, recorded, 0, 0, 1, 1);
            d4 dOther, slots, reads;
            if (laneBits (both (lowPair (inside), highPair (inside))) == 3)
            {
                dOther = wrapFour (write - positions, size4);
                const d4 qOther = wrapFour (positions, size4);
                reads = masked (both (isAtMost (one4, dOther), isAtMost (dOther, filled)), lanes4);
                slots = masked (qOther, isLess (qOther, size4));
            }
            else
            {
                const OtherHeads o0 = otherHeadsOf<used> (lowPair (write), D (b.recorded[j]), lowPair (positions), size, k);
                const OtherHeads o1 = otherHeadsOf<used> (highPair (write), D (b.recorded[j + 1]), highPair (positions), size, k);
                dOther = joined (o0.distance, o1.distance);
                slots = joined (o0.slot, o1.slot);
                reads = joined (o0.reads, o1.reads);
            }
            if constexpr (tape)
            {
                // The tape heads too, and the slots of all four heads.
                d4 dTape;
                std::memcpy (&dTape, b.tapeDelays + j, sizeof dTape);
                const TapeHeads<d4> ab = tapeHeadsOf (write, filled, dTape, size4, D4 (0.0));
                const SlotsAndFractionsOfTwo heads = slotsOfTwo (ab.slot, slots, ab.reads, reads);
                b.heads[j].slot = heads.first.slot;
                b.heads[j + 1].slot = heads.second.slot;
                fractionAt[j] = heads.first.fraction;
                fractionAt[j + 1] = heads.second.fraction;
                maskAt[j] = heads.first.mask;
                maskAt[j + 1] = heads.second.mask;
            }
            else
            {
                std::memcpy (otherSlotAt + j, &slots, sizeof slots);
                std::memcpy (otherReadsAt + j, &reads, sizeof reads);
            }
            return dOther;
        };
        // A group's pairs, so that its nearness needs no test per pair.
        static_assert (lookAhead == 4, "a group holds two pairs");
        for (int group = 0; group < count; group += lookAhead)
        {
            d4 nearest4 = vmin (D4 (std::numeric_limits<double>::infinity()), placePair (group));
            if (group + 2 < count)
                nearest4 = vmin (nearest4, placePair (group + 2));
            const d2 nearest = vmin (lowPair (nearest4), highPair (nearest4));
            b.near[group / lookAhead] = (laneBits (isAtMost (nearest, D (lookAhead))) & lanesInUse) != 0;
        }
    }

    constexpr bool slotsAhead = tape && othersAhead;
    for (int j = 0; j < count; ++j)
    {
        SlotsAndFractions heads;
        if constexpr (slotsAhead)
            heads = { b.heads[j].slot, fractionAt[j], maskAt[j] };
        else if constexpr (othersAhead)
            heads = slotsOf (k.zero, otherSlotAt[j], k.zero, otherReadsAt[j]);
        else
            heads = headSlots<used> (b.write[j], b.recorded[j], tape ? b.tapeDelays[j] : d2 {}, others ? b.positions[j] : d2 {},
                                     size, nearest, k);

        // Steps 11 and 17. Without the tape heads the chaos voice is silent too.
        f4 gainsA {}, chaosGains {};
        if constexpr (used == tapeHeads)
            gainsA[0] = tapeGainAt[j];
        else if constexpr (tape)
        {
            d2 sines;
            if constexpr (chaosSines)
                sines = sinesAt[j];
            else
                sines = sin2PiPair (b.phases[j]);
            gainsA = tapeGainsOf (sines);
            chaosGains = chaosGainsOf (sines);
        }
        b.heads[j] = headReads<used> (heads, gainsA, chaosGains, b.weights[j], others ? b.fades[j] : f4 {}, k);
        // Once per group of lookAhead frames.
        if constexpr (others && ! othersAhead)
        {
            if ((j & (lookAhead - 1)) == lookAhead - 1 || j == count - 1)
            {
                constexpr int lanesInUse = (reverseLaneBits != 0 ? 1 << laneReverse : 0) | (stutterLaneBits != 0 ? 1 << laneStutter : 0);
                b.near[j / lookAhead] = (laneBits (isAtMost (nearest, D (lookAhead))) & lanesInUse) != 0;
                nearest = D (std::numeric_limits<double>::infinity());
            }
        }
    }
}

// Step 19 for both channels at once. A frame's wet voice depends on the
// feedback recorded in earlier frames only through the slots its heads read;
// where every head is more than lookAhead slots behind the write position
// (always for the tape heads, which trail by at least 8), the wet voices of
// lookAhead frames are read before those frames record, and the saturation and
// feedback of two frames share one evaluation. Where a head is closer (a
// reverse segment's first frames) the frames run one by one. Either way each
// read sees the same memory, and each value goes through the same operations.
template <int used, bool wide>
VORN_HOT void WarpEngine::playAudio (RunState& s, const BlockRecord& b, const RunConstants& r, const float* inL,
                                     const float* inR, float* outL, float* outR, int begin, int count) noexcept
{
    const Constants& k = constantTable();
    float* const h = r.history;
    const std::int32_t n = r.n;
    const f4 pole = r.pole;

    // Steps 19.3 to 19.5.
    const auto wetOf = [h](const BlockRecord::Heads& fr) __attribute__ ((always_inline)) { return ::wetOf<used> (h, fr); };
    // Steps 19.1 and 19.2.
    const auto record = [&](int j) __attribute__ ((always_inline))
    {
        const int i = begin + j;
        const float rawL = inL[i], rawR = inR[i]; // both before any write: buffers may be shared
        return recordFrame (h, n, b.write[j], f4 { rawL, rawR, 0.0f, 0.0f }, s.feedback, b.pad[j][laneFeedback]);
    };
    // Step 19.9.
    const auto output = [&](int j, f4 dry) __attribute__ ((always_inline))
    {
        const int i = begin + j;
        const f4 out = outputOf (dry, s.tone, b.mix[j], b.levels[j][laneGain]);
        outL[i] = out[laneLeft];
        outR[i] = out[laneRight];
    };

    for (int group = 0; group < count; group += lookAhead)
    {
        // In the wide encoding the last frames of a run, short of a group, go
        // one by one too, so that a group there always holds lookAhead frames
        // and its values stay in registers.
        const int partSize = std::min (lookAhead, count - group);
        if (b.near[group / lookAhead] || (wide && partSize < lookAhead))
        {
            const int groupSize = partSize;
            for (int j = group; j < group + groupSize; ++j)
            {
                // Record before reading: a head may interpolate towards the slot written now.
                const f4 dry = record (j);
                // Steps 19.6 to 19.8.
                s.filter (saturate (wetOf (b.heads[j]), b.levels[j][laneDrive], b.levels[j][laneDriveScale]), b.toneK[j], pole);
                s.feedback = lowHalf (tanhQuad (s.blocker));
                output (j, dry);
            }
            continue;
        }
        const int groupSize = wide ? lookAhead : partSize;

        // Steps 19.6 to 19.8, two frames to each tanh; in the wide encoding,
        // four (the same operations on each value).
        const bool wholeGroup = wide && groupSize == lookAhead;
        f4 saturated[lookAhead], tones[lookAhead], blocked[lookAhead], fed[lookAhead];
        const auto driven = [&](int j) __attribute__ ((always_inline)) { return wetOf (b.heads[j]) * b.levels[j][laneDrive]; };
        if constexpr (wide)
        {
            if (wholeGroup)
            {
                // The group's records from one base each.
                const BlockRecord::Heads* heads = b.heads + group;
                const f4* levels = b.levels + group;
                const auto drivenAt = [&](int g) __attribute__ ((always_inline)) { return wetOf (heads[g]) * levels[g][laneDrive]; };
                const f8 t = tanhOct (joined (lowHalves (drivenAt (0), drivenAt (1)), lowHalves (drivenAt (2), drivenAt (3))));
                for (int g = 0; g < lookAhead; ++g)
                {
                    const f4 quad = g < 2 ? lowQuad (t) : highQuad (t);
                    saturated[g] = (g % 2 == 0 ? lowHalf (quad) : highHalf (quad)) * levels[g][laneDriveScale];
                }
            }
        }
        if (! wholeGroup)
            for (int g = 0; g < groupSize; g += 2)
            {
                const int j = group + g, other = group + std::min (g + 1, groupSize - 1);
                const f4 t = tanhQuad (lowHalves (driven (j), driven (other)));
                saturated[g] = lowHalf (t) * b.levels[j][laneDriveScale];
                saturated[g + 1] = highHalf (t) * b.levels[other][laneDriveScale];
            }
        const float* toneK = b.toneK + group;
        for (int g = 0; g < groupSize; ++g)
        {
            s.filter (saturated[g], toneK[g], pole);
            tones[g] = s.tone;
            blocked[g] = s.blocker;
        }
        if constexpr (wide)
        {
            if (wholeGroup)
            {
                const f8 t = tanhOct (joined (lowHalves (blocked[0], blocked[1]), lowHalves (blocked[2], blocked[3])));
                fed[0] = lowHalf (lowQuad (t));
                fed[1] = highHalf (lowQuad (t));
                fed[2] = lowHalf (highQuad (t));
                fed[3] = highHalf (highQuad (t));
            }
        }
        if (! wholeGroup)
            for (int g = 0; g < groupSize; g += 2)
            {
                const f4 t = tanhQuad (lowHalves (blocked[g], blocked[std::min (g + 1, groupSize - 1)]));
                fed[g] = lowHalf (t);
                fed[g + 1] = highHalf (t);
            }
        if (groupSize < lookAhead)
        {
            for (int g = 0; g < groupSize; ++g)
            {
                const f4 dry = record (group + g);
                s.feedback = fed[g];
                s.tone = tones[g];
                output (group + g, dry);
            }
            continue;
        }

        // Steps 19.1, 19.2 and 19.9 as above for the four frames, two frames to
        // a vector: the same operations on each value.
        static_assert (lookAhead == 4, "the frames go in two pairs");
        const int i = begin + group;
        f4 rawL, rawR;
        std::memcpy (&rawL, inL + i, sizeof rawL); // all inputs before any write: buffers may be shared
        std::memcpy (&rawR, inR + i, sizeof rawR);
        const f4 raw[2] { __builtin_shufflevector (rawL, rawR, 0, 4, 1, 5), __builtin_shufflevector (rawL, rawR, 2, 6, 3, 7) };
        const f4 fedBefore[2] { lowHalves (s.feedback, fed[0]), lowHalves (fed[1], fed[2]) };
        f4 out[2];
        const f4 *pad = b.pad + group, *levels = b.levels + group;
        const float* mix = b.mix + group;
        const std::int32_t* write = b.write + group;
        for (int pair = 0; pair < 2; ++pair)
        {
            // The pair's first frame, counted from the group's start.
            const int j = 2 * pair;
            const f4 dry = masked (raw[pair], isEqual (raw[pair] - raw[pair], F (0.0f))); // non-finite: 0
            const f4 input = limit4 (dry + fedBefore[pair] * __builtin_shufflevector (pad[j], pad[j + 1], laneFeedback, laneFeedback, laneFeedback + 4, laneFeedback + 4));
            storeFrame (h, write[j], input);
            if (write[j] == 0)
                storeFrame (h, n, input);
            const f4 later = highHalf (input);
            storeFrame (h, write[j + 1], later);
            if (write[j + 1] == 0)
                storeFrame (h, n, later);

            const f4 m { mix[j], mix[j], mix[j + 1], mix[j + 1] };
            const f4 gain = __builtin_shufflevector (levels[j], levels[j + 1], laneGain, laneGain, laneGain + 4, laneGain + 4);
            out[pair] = limit4 (gain * (dry * (k.unit - m) + lowHalves (tones[2 * pair], tones[2 * pair + 1]) * m));
        }
        const f4 left = __builtin_shufflevector (out[0], out[1], 0, 2, 4, 6), right = __builtin_shufflevector (out[0], out[1], 1, 3, 5, 7);
        std::memcpy (outL + i, &left, sizeof left);
        std::memcpy (outR + i, &right, sizeof right);
        s.feedback = fed[lookAhead - 1];
        s.tone = tones[lookAhead - 1];
    }
}

template <int used, bool wide>
VORN_HOT void WarpEngine::headsAndAudio (RunState& s, BlockRecord& b, const RunConstants& r, const float* inL,
                                         const float* inR, float* outL, float* outR, int begin, int count) noexcept
{
    advanceSegmentsAndPhases<used> (s, b, r, count);
    placeHeads<used, wide> (b, r, count);
    playAudio<used, wide> (s, b, r, inL, inR, outL, outR, begin, count);
}

// The run: the state copied in, the four stages over each block of frames, the
// state copied out.
template <bool wide>
VORN_HOT void WarpEngine::runFrames (const float* inL, const float* inR, float* outL, float* outR, int numFrames,
                                     const Controls& c) noexcept
{
    static_assert (BlockRecord::frames == blockSize, "a block record holds a block");
    const RunConstants r = RunConstants::of (*this, c);
    RunState s = RunState::of (*this);
    BlockRecord b;

    for (int begin = 0; begin < numFrames; begin += blockSize)
    {
        const int count = std::min (blockSize, numFrames - begin);
        // Before the block moves the weights.
        const int used = headsInUse (s.weights, r.targetWeights);
        smoothAndDerive<wide> (s, b, r, count);
        withHeads (
            used, [&](auto heads) __attribute__ ((always_inline)) {
                headsAndAudio<decltype (heads)::value, wide> (s, b, r, inL, inR, outL, outR, begin, count);
            });
    }

    s.into (*this);
}

void WarpEngine::runBaseline (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c) noexcept
{
    runFrames<false> (inL, inR, outL, outR, numFrames, c);
}

#if VORN_WIDE_VECTORS
// The same code in the wide encoding (EngineVectors.h): the same results, fewer
// instructions.
VORN_WIDE_ENCODING void WarpEngine::runWide (const float* inL, const float* inR, float* outL, float* outR, int numFrames,
                                             const Controls& c) noexcept
{
    runFrames<true> (inL, inR, outL, outR, numFrames, c);
}


// A single frame has no four frames to share a 256-bit vector: it runs the
// narrow stages, but with the three-operand instructions.
VORN_WIDE_ENCODING void WarpEngine::frameWide (const float* inL, const float* inR, float* outL, float* outR, const Controls& c) noexcept
{
    runFrames<false> (inL, inR, outL, outR, 1, c);
}
#endif
