// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The four stages of a block, each a group of the algorithm's steps over the
// block's frames (Schedule.h runs them in order). Part of the engine's one
// translation unit (WarpEngine.cpp).

#include "Records.h"

struct WarpEngine::Stages
{
    // What holds still through a block: the derived values (x, window and tone
    // do not move with one more step of smoothing, so no later step moves them,
    // and the derived values are those of these values), the levels (the same
    // for dirt and output) and, at the fixed point of every control and weight
    // with both current, the whole block (settled); the tone coefficient alone
    // holds while only the pad's controls move, as under an automated X.
    struct Holds
    {
        bool derived, tone, levels, settled;
    };
    static VORN_HOT Holds holdsOf (const RunState& s, const RunConstants& r) noexcept
    {
        const float a = r.a;
        const f4 stepPad = s.pad + a * (r.targetPad - s.pad), stepSound = s.sound + a * (r.targetSound - s.sound);
        const bool tone = stepSound[laneTone] == s.sound[laneTone] && s.sound[laneTone] == s.keyTone;
        const bool derived = tone && stepPad[laneX] == s.pad[laneX] && stepPad[laneWindow] == s.pad[laneWindow]
                             && s.pad[laneX] == s.keyX && s.pad[laneWindow] == s.keyWindow;
        constexpr int levelLanes = 1 << laneDirt | 1 << laneOutput;
        const bool levels = stepSound[laneDirt] == s.sound[laneDirt] && stepSound[laneOutput] == s.sound[laneOutput]
                            && ! differIn (levelLanes, s.sound, s.levelKeys);
        const bool settled = derived && levels && sameBits (stepPad, s.pad) && sameBits (stepSound, s.sound)
                             && sameBits (f4 { s.engage + a * (r.targetEngage - s.engage) }, f4 { s.engage })
                             && sameBits (stepWeights (s.weights, r.targetWeights, r.targetWeightIsZero, a), s.weights);
        return { derived, tone, levels, settled };
    }

    // A settled block: every frame has the same controls, and a block before
    // this one in the run may have left these very values.
    static VORN_HOT void holdSettled (const RunState& s, BlockRecord& b, int count) noexcept
    {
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
    }

    // Steps 3 and 4 for frames j to j + 3, one frame after another; past the
    // block's end the last values repeat, for the groups of frames after.
    static VORN_HOT void glideFour (WarpEngine& e, RunState& s, BlockRecord& b, const RunConstants& r, int j, int count,
                                    bool levelsHeld) noexcept
    {
        for (int q = j; q < j + 4; ++q)
        {
            if (q < count)
            {
                s.smooth (r);
                if (! levelsHeld)
                    s.followLevels (e);
            }
            b.pad[q] = s.pad;
            b.sound[q] = s.sound;
            b.weights[q] = s.weights;
            b.levels[q] = s.levels;
            b.levels[q][laneEngage] = s.engage;
        }
    }

    // Steps 3 and 4 for the block in the wide encoding: the same recursion on
    // 256-bit vectors, the pad and sound controls in one and the weights and
    // engage in another (the same operations in each lane, with no stop for
    // engage, which the weights' stopping rule leaves alone). After each group
    // of four frames, `group` takes them (their values past the block's end
    // repeat the last): work that does not wait on the recursion, done while it
    // waits.
    template <typename Group>
    static VORN_HOT void glideWide (WarpEngine& e, RunState& s, BlockRecord& b, const RunConstants& r, int count,
                                    bool levelsHeld, Group&& group) noexcept
    {
        const float a = r.a;
        const f8 a8 = F8 (a);
        const f8 controlTargets = joined (r.targetPad, r.targetSound);
        const f8 weightTargets = joined (r.targetWeights, f4 { r.targetEngage, 0.0f, 0.0f, 0.0f });
        const f8 stops = joined (r.targetWeightIsZero, f4 {});
        f8 controls = joined (s.pad, s.sound);
        f8 weights = joined (s.weights, f4 { s.engage, 0.0f, 0.0f, 0.0f });
        for (int j = 0; j < count; j += 4)
        {
            const int end = std::min (j + 4, count);
            for (int q = j; q < end; ++q)
            {
                controls += a8 * (controlTargets - controls);
                weights = stepWeights (weights, weightTargets, stops, a);
                if (! levelsHeld)
                {
                    s.sound = highQuad (controls);
                    s.followLevels (e);
                }
                b.pad[q] = lowQuad (controls);
                b.sound[q] = highQuad (controls);
                b.weights[q] = lowQuad (weights);
                b.levels[q] = s.levels;
                b.levels[q][laneEngage] = weights[4];
            }
            // Past the end the last values repeat, for the groups of four after.
            for (int q = end; q < j + 4; ++q)
            {
                b.pad[q] = lowQuad (controls);
                b.sound[q] = highQuad (controls);
                b.weights[q] = lowQuad (weights);
                b.levels[q] = b.levels[end - 1];
            }
            group (j);
        }
        s.pad = lowQuad (controls);
        s.sound = highQuad (controls);
        s.weights = lowQuad (weights);
        s.engage = weights[4];
    }

    // The wet share of step 18 (wetShare) for frames j to j + 3 at once.
    static VORN_HOT void wetSharesOfFour (BlockRecord& b, int j) noexcept
    {
        const auto lanesOfFour = [&](const f4* v, int lane) __attribute__ ((always_inline))
        {
            v += j;
            return f4 { v[0][lane], v[1][lane], v[2][lane], v[3][lane] };
        };
        const f4 shares = lanesOfFour (b.pad, laneY) * lanesOfFour (b.sound, laneMix) * lanesOfFour (b.levels, laneEngage);
        const f4 mix = vmin (constantTable().unit, vmax (F (0.0f), shares));
        std::memcpy (b.mix + j, &mix, sizeof mix);
    }

    // Steps 5, 6 and 8, and the phase steps of step 20, for the frames from j:
    // two (V = d2) or, in the wide encoding, four (d4).
    template <typename V>
    static VORN_HOT void deriveFrames (BlockRecord& b, const RunConstants& r, int j) noexcept
    {
        const f4* pad = b.pad + j; // one base for the frames' loads
        Derived<V> d;
        if constexpr (std::is_same_v<V, d2>)
            d = r.derived<V> (f4 { pad[0][laneX], pad[1][laneX], 0.0f, 0.0f }, f4 { pad[0][laneWindow], pad[1][laneWindow], 0.0f, 0.0f });
        else
            d = r.derived<V> (f4 { pad[0][laneX], pad[1][laneX], pad[2][laneX], pad[3][laneX] },
                              f4 { pad[0][laneWindow], pad[1][laneWindow], pad[2][laneWindow], pad[3][laneWindow] });
        std::memcpy (b.slice + j, &d.slice, sizeof d.slice);
        std::memcpy (b.rate + j, &d.rate, sizeof d.rate);
        std::memcpy (b.segment + j, &d.segment, sizeof d.segment);
        std::memcpy (b.tapeStep + j, &d.tapeStep, sizeof d.tapeStep);
        std::memcpy (b.chaosStep + j, &d.chaosStep, sizeof d.chaosStep);
    }

    // Step 13 for the frames from j: four (V = f4) or, in the wide encoding, eight (f8).
    template <typename V>
    static VORN_HOT void toneOfFrames (BlockRecord& b, const RunConstants& r, double cutoffToExponent, int j) noexcept
    {
        const f4* sound = b.sound + j;
        V tone;
        if constexpr (std::is_same_v<V, f4>)
            tone = f4 { sound[0][laneTone], sound[1][laneTone], sound[2][laneTone], sound[3][laneTone] };
        else
            tone = f8 { sound[0][laneTone], sound[1][laneTone], sound[2][laneTone], sound[3][laneTone],
                        sound[4][laneTone], sound[5][laneTone], sound[6][laneTone], sound[7][laneTone] };
        const V coefficient = toneCoefficients (tone, r.cutoffMax, cutoffToExponent);
        std::memcpy (b.toneK + j, &coefficient, sizeof coefficient);
    }

    // The derived values the block ends on, with the controls they are for.
    static VORN_HOT void keepDerived (RunState& s, const BlockRecord& b, int last) noexcept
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

    // Steps 3 to 6, 8 and 13, and the levels of step 18: the control smoothing
    // and the mode crossfade, s + a·(target − s) in each lane, a recursion
    // frame by frame; with it, groups of frames at a time, the slice, rate,
    // segment, tone coefficient and phase steps, which do not depend on one
    // another. The narrow encoding takes them four frames after four, so that
    // they fill the recursion's waits; the wide one after the whole recursion,
    // four and eight frames to a vector.
    template <bool wide>
    static VORN_HOT void smoothAndDerive (WarpEngine& e, RunState& s, BlockRecord& b, const RunConstants& r, int count) noexcept
    {
        const Holds holds = holdsOf (s, r);
        if (holds.settled)
            return holdSettled (s, b, count);
        b.settledFrames = 0;

        if constexpr (wide)
        {
            glideWide (
                e, s, b, r, count, holds.levels, [&](int j) __attribute__ ((always_inline)) {
                    wetSharesOfFour (b, j);
                    if (! holds.derived)
                        deriveFrames<d4> (b, r, j);
                });
        }
        else
        {
            for (int j = 0; j < count; j += 4)
            {
                glideFour (e, s, b, r, j, count, holds.levels);
                wetSharesOfFour (b, j);
                if (holds.derived)
                    continue;
                deriveFrames<d2> (b, r, j);
                if (j + 2 < count)
                    deriveFrames<d2> (b, r, j + 2);
                if (! holds.tone)
                    toneOfFrames<f4> (b, r, e.cutoffToExponent, j);
            }
        }

        const int last = count - 1;
        if (holds.derived)
            return b.holdDerived (s, count);
        if (holds.tone)
        {
            for (int j = 0; j < count; ++j)
                b.toneK[j] = s.toneK;
        }
        else if constexpr (wide)
        {
            // For step 13 the last frame's controls repeat past the block's
            // end, up to a multiple of eight frames.
            for (int j = count; j < ((count + 7) & ~7); ++j)
                b.sound[j] = b.sound[last];
            for (int j = 0; j < count; j += 8)
                toneOfFrames<f8> (b, r, e.cutoffToExponent, j);
        }
        keepDerived (s, b, last);
    }

    // Steps 12 and 14 for frame j, whose rate lies on the side `above`
    // (at least 1): the segments' fades, the tape heads' phases and how far behind
    // the write position they read (within (0, size), so it needs no wrap), and
    // the other two heads' positions. What places heads not in `used` is left out.
    template <int used>
    static VORN_HOT void fadesAndPositions (const RunState& s, BlockRecord& b, int j, bool above) noexcept
    {
        constexpr bool tape = (used & tapeHeads) != 0, others = (used & (reverseHead | stutterHead)) != 0;
        const Constants& k = constantTable();
        if constexpr (others)
            b.fades[j] = lanesOf (vmin (k.one, vmax (k.zero, vmin (s.lengths - s.counts, s.counts) * s.fadeScale)));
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
            b.positions[j] = s.starts + d2 { -s.reverseOffset, s.counts[laneStutter] }; // start − offset, start + count
        b.write[j] = s.write;
        b.recorded[j] = s.recorded;
    }

    // Step 20 for frame j: the phases (both stay in [0, 1) and their steps are
    // not negative), the counts, the reverse head's offset by this frame's rate. `wraps`: the write position may reach the ring's end, and the
    // history fill its size.
    static VORN_HOT void advance (RunState& s, const BlockRecord& b, const RunConstants& r, int j, bool wraps) noexcept
    {
        const double nextA = s.tapePhase + b.tapeStep[j], nextChaos = s.chaosPhase + b.chaosStep[j];
        s.tapePhase = nextA < 1.0 ? nextA : fractional (nextA);
        s.chaosPhase = nextChaos < 1.0 ? nextChaos : fractional (nextChaos);
        s.counts += constantTable().one;
        s.reverseOffset += b.rate[j];
        if (wraps)
        {
            s.write = s.write + 1 == r.n ? 0 : s.write + 1;
            s.recorded = std::min (s.recorded + 1.0, r.size[0]);
        }
        else
            s.write = s.write + 1;
    }

    // Where the frames from j on run without testing for segment starts, a
    // turn of the rate's side or the ring's end: once the history is full, up
    // to the first frame that could bring one (a turn of side ends the span
    // sooner). One frame is kept in hand on the segments' lengths: a block's
    // few roundings of counts below 2^30, and of lengths − counts, are far
    // smaller. Returns j where there is no such span.
    static VORN_HOT int steadyEnd (const RunState& s, const RunConstants& r, int j, int count) noexcept
    {
        const Constants& k = constantTable();
        const d2 left = s.lengths - s.counts;
        const double frames = std::min (left[laneReverse], left[laneStutter]);
        const bool steady = count > 1 && s.side != 0 && s.recorded == r.size[0] && frames > 1.0
                            && laneBits (both (isLess (k.zero, s.lengths), isLess (s.lengths, D (1073741824.0)))) == 3
                            && laneBits (isLess (D (-1073741824.0), s.counts)) == 3;
        if (! steady)
            return j;
        return std::min ({ count, j + r.n - 1 - s.write, frames - 1.0 < (double) (count - j) ? j + (int) (frames - 1.0) : count });
    }

    // Steps 9 and 10, with the grid limit of step 8: a new reverse segment and
    // a new stutter play where the current ones have run their length, no
    // longer than the frames to the grid point; a stutter slice is recaptured
    // after four plays.
    static VORN_HOT void beginSegments (RunState& s, const BlockRecord& b, int j) noexcept
    {
        const Constants& k = constantTable();
        if (laneBits (either (isEqual (s.lengths, k.zero), isAtMost (s.lengths, s.counts))) == 0)
            return;
        const double left = s.limit - (double) j; // frames from this one to the grid point
        const double sg = left >= 1.0 ? std::min (b.segment[j], left) : b.segment[j];
        if (s.lengths[laneReverse] == 0.0 || s.counts[laneReverse] >= s.lengths[laneReverse])
        {
            s.counts[laneReverse] = 0.0;
            s.reverseOffset = 0.0;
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
    static VORN_HOT void reflectAtUnity (RunState& s, double rt) noexcept
    {
        const std::int32_t sideNow = rt >= 1.0 ? 1 : -1;
        if (sideNow != s.side)
        {
            if (s.side != 0 && s.tapePhase > 0.0)
                s.tapePhase = 1.0 - s.tapePhase;
            s.side = sideNow;
        }
    }

    // Steps 7 to 10, 12, the tape phases of 11, the read positions of 14 and
    // the advance of 20: recursions, frame by frame. The segments and phases
    // run on whatever the mode; what places the heads not in `used` is left
    // out. Spans of steady frames (steadyEnd) skip the tests for events.
    template <int used>
    static VORN_HOT void advanceSegmentsAndPhases (RunState& s, BlockRecord& b, const RunConstants& r, int count) noexcept
    {
        for (int j = 0; j < count;)
        {
            const int end = steadyEnd (s, r, j, count);
            if (s.side > 0)
                for (; j < end && b.rate[j] >= 1.0; ++j)
                {
                    fadesAndPositions<used> (s, b, j, true);
                    advance (s, b, r, j, false);
                }
            else
                for (; j < end && ! (b.rate[j] >= 1.0); ++j)
                {
                    fadesAndPositions<used> (s, b, j, false);
                    advance (s, b, r, j, false);
                }
            if (j == count)
                break;

            beginSegments (s, b, j);
            const double rt = b.rate[j];
            reflectAtUnity (s, rt);
            fadesAndPositions<used> (s, b, j, rt >= 1.0);
            advance (s, b, r, j, true);
            ++j;
        }
        s.limit -= (double) count; // once per block, not per frame: only segment starts read it
    }

    // The reverse and stutter lanes in use, as lane bits and as a lane mask.
    template <int used>
    static constexpr int otherLanes = ((used & reverseHead) != 0 ? 1 << laneReverse : 0) | ((used & stutterHead) != 0 ? 1 << laneStutter : 0);
    template <int used>
    static VORN_HOT d2 otherLaneMask() noexcept
    {
        return (d2) l2 { (used & reverseHead) != 0 ? -1 : 0, (used & stutterHead) != 0 ? -1 : 0 };
    }

    // Step 11 where Tape Warp plays alone (no chaos gain): the tape gains of
    // each frame, two frames to a pair of sines, or four to a 256-bit vector in
    // the wide encoding (the same operations on each value).
    template <bool wide>
    static VORN_HOT void tapeGainsAlone (BlockRecord& b, int count, float* gainAt) noexcept
    {
        const int last = count - 1;
        if constexpr (wide)
            for (int j = 0; j < count; j += 4)
            {
                d4 early, late;
                std::memcpy (&early, b.phases + j, sizeof early);
                std::memcpy (&late, b.phases + j + 2, sizeof late);
                const f4 gains = tapeGainsOf (sin2Pi (__builtin_shufflevector (early, late, 0, 2, 4, 6)));
                std::memcpy (gainAt + j, &gains, sizeof gains);
            }
        else
            for (int j = 0; j < count; j += 2)
            {
                const f4 gains = tapeGainsOf (sin2Pi (d2 { b.phases[j][0], b.phases[std::min (j + 1, last)][0] }));
                gainAt[j] = gains[0];
                gainAt[j + 1] = gains[1];
            }
    }

    // What the wide encoding places ahead of the main loop of placeHeads.
    struct PlacedAhead
    {
        alignas (32) d2 otherSlot[BlockRecord::frames], otherReads[BlockRecord::frames];
        alignas (16) f4 fraction[BlockRecord::frames];
        alignas (16) i4 mask[BlockRecord::frames];
        alignas (16) d2 sines[BlockRecord::frames]; // of the tape and chaos gains (steps 11 and 17)
    };

    // Steps 15 and 16 for frames j and j + 1 in the wide encoding, two frames
    // to a vector: the reverse and stutter heads, and where the tape heads read
    // too, the slots of all four. Returns the reverse and stutter heads'
    // distances behind the write position.
    template <int used>
    static VORN_HOT d4 placePair (BlockRecord& b, const RunConstants& r, PlacedAhead& ahead, int j) noexcept
    {
        const Constants& k = constantTable();
        const d2 size = r.size;
        const d4 size4 = joined (size, size);
        d4 positions;
        std::memcpy (&positions, b.positions + j, sizeof positions);
        const d2 writes = pairOfInts (b.write + j);
        const d4 write = __builtin_shufflevector (writes, writes, 0, 0, 1, 1);
        const d4 inside = both (isLess (-size4, positions), isLess (positions, write + size4));
        d2 recorded;
        std::memcpy (&recorded, b.recorded + j, sizeof recorded);
        const d4 filled = __builtin_shufflevector (recorded, recorded, 0, 0, 1, 1);
        d4 distance, slots, reads;
        if (laneBits (both (lowPair (inside), highPair (inside))) == 3)
        {
            distance = wrapLanes (write - positions, size4);
            const d4 slot = wrapLanes (positions, size4);
            reads = masked (both (isAtMost (joined (k.one, k.one), distance), isAtMost (distance, filled)),
                            joined (otherLaneMask<used>(), otherLaneMask<used>()));
            slots = masked (slot, isLess (slot, size4));
        }
        else
        {
            const OtherHeads o0 = otherHeadsOf<used> (lowPair (write), D (b.recorded[j]), lowPair (positions), size, k);
            const OtherHeads o1 = otherHeadsOf<used> (highPair (write), D (b.recorded[j + 1]), highPair (positions), size, k);
            distance = joined (o0.distance, o1.distance);
            slots = joined (o0.slot, o1.slot);
            reads = joined (o0.reads, o1.reads);
        }
        if constexpr ((used & tapeHeads) != 0)
        {
            d4 delays;
            std::memcpy (&delays, b.tapeDelays + j, sizeof delays);
            const TapeHeads<d4> ab = tapeHeadsOf (write, filled, delays, size4, D4 (0.0));
            const SlotsAndFractionsOfTwo heads = slotsOfTwo (ab.slot, slots, ab.reads, reads);
            b.heads[j].slot = heads.first.slot;
            b.heads[j + 1].slot = heads.second.slot;
            ahead.fraction[j] = heads.first.fraction;
            ahead.fraction[j + 1] = heads.second.fraction;
            ahead.mask[j] = heads.first.mask;
            ahead.mask[j + 1] = heads.second.mask;
        }
        else
        {
            std::memcpy (ahead.otherSlot + j, &slots, sizeof slots);
            std::memcpy (ahead.otherReads + j, &reads, sizeof reads);
        }
        return distance;
    }

    // The wide encoding's reverse and stutter heads ahead of the main loop,
    // each group's pairs together, so that its nearness needs no test per
    // pair; and where the tape heads read with others, the sines of their gains.
    template <int used>
    static VORN_HOT void placeAhead (BlockRecord& b, const RunConstants& r, PlacedAhead& ahead, int count) noexcept
    {
        const int last = count - 1;
        if constexpr ((used & tapeHeads) != 0 && used != tapeHeads)
            for (int j = 0; j < count; j += 2)
            {
                d4 phases;
                std::memcpy (&phases, b.phases + j, sizeof phases);
                const d4 sines = sin2Pi (phases);
                std::memcpy (ahead.sines + j, &sines, sizeof sines);
            }
        // An odd frame at the end pairs with a copy of itself.
        if ((count & 1) != 0)
        {
            b.positions[count] = b.positions[last];
            b.write[count] = b.write[last];
            b.recorded[count] = b.recorded[last];
            b.tapeDelays[count] = b.tapeDelays[last];
        }
        static_assert (audioGroup == 4, "a group holds two pairs");
        for (int group = 0; group < count; group += audioGroup)
        {
            d4 nearest4 = vmin (D4 (std::numeric_limits<double>::infinity()), placePair<used> (b, r, ahead, group));
            if (group + 2 < count)
                nearest4 = vmin (nearest4, placePair<used> (b, r, ahead, group + 2));
            const d2 nearest = vmin (lowPair (nearest4), highPair (nearest4));
            b.near[group / audioGroup] = (laneBits (isAtMost (nearest, D (audioGroup))) & otherLanes<used>) != 0;
        }
    }

    // Steps 11 and 15 to 17, the wet share of step 18, and the voice mix of step
    // 19.4 and 19.5 folded into each head's weights: frame by frame but
    // independent. Heads not in `used` read nothing. In the wide encoding the
    // reverse and stutter heads, and the sines, go ahead of the main loop
    // (placeAhead); the narrow one places each frame's heads in it.
    template <int used, bool wide>
    static VORN_HOT void placeHeads (BlockRecord& b, const RunConstants& r, int count) noexcept
    {
        constexpr bool tape = (used & tapeHeads) != 0, others = (used & (reverseHead | stutterHead)) != 0;
        constexpr bool ahead = others && wide;
        const Constants& k = constantTable();
        if constexpr (! others)
            std::fill (b.near, b.near + BlockRecord::frames / audioGroup, false);
        // Past the block's end, up to a multiple of four frames, the last
        // frame's phases repeat, so that the sines read whole vectors.
        if constexpr (tape && wide)
            for (int j = count; j < ((count + 3) & ~3); ++j)
                b.phases[j] = b.phases[count - 1];
        alignas (16) float tapeGainAt[BlockRecord::frames];
        if constexpr (used == tapeHeads)
            tapeGainsAlone<wide> (b, count, tapeGainAt);
        PlacedAhead placed;
        if constexpr (ahead)
            placeAhead<used> (b, r, placed, count);
        // The reverse and stutter heads' least distance behind the write
        // position in the group of audioGroup frames so far (a NaN distance is
        // passed over), where the main loop places them.
        d2 nearest = D (std::numeric_limits<double>::infinity());

        for (int j = 0; j < count; ++j)
        {
            SlotsAndFractions heads;
            if constexpr (ahead && tape)
                heads = { b.heads[j].slot, placed.fraction[j], placed.mask[j] };
            else if constexpr (ahead)
                heads = slotsOf (k.zero, placed.otherSlot[j], k.zero, placed.otherReads[j]);
            else
                heads = headSlots<used> (b.write[j], b.recorded[j], tape ? b.tapeDelays[j] : d2 {}, others ? b.positions[j] : d2 {},
                                         r.size, nearest, k);

            // Steps 11 and 17. Without the tape heads the chaos voice is silent too.
            f4 gainsA {}, chaosGains {};
            if constexpr (used == tapeHeads)
                gainsA[0] = tapeGainAt[j];
            else if constexpr (tape)
            {
                const d2 sines = ahead ? placed.sines[j] : sin2Pi (b.phases[j]);
                gainsA = tapeGainsOf (sines);
                chaosGains = chaosGainsOf (sines);
            }
            b.heads[j] = headReads<used> (heads, gainsA, chaosGains, b.weights[j], others ? b.fades[j] : f4 {}, k);
            // Once per group of audioGroup frames.
            if constexpr (others && ! ahead)
                if ((j & (audioGroup - 1)) == audioGroup - 1 || j == count - 1)
                {
                    b.near[j / audioGroup] = (laneBits (isAtMost (nearest, D (audioGroup))) & otherLanes<used>) != 0;
                    nearest = D (std::numeric_limits<double>::infinity());
                }
        }
    }

    // Steps 19.1, 19.2 and 19.9 for a group's audioGroup frames after their wet
    // voices, two frames to a vector (the same operations on each value).
    template <typename Vector>
    static VORN_HOT void recordAndOutputPairs (RunState& s, const BlockRecord& b, const RunConstants& r, const float* inL,
                                               const float* inR, float* outL, float* outR, int j, const Vector* tones,
                                               const Vector* fed) noexcept
    {
        static_assert (audioGroup == 4, "the frames go in two pairs");
        f4 rawL, rawR;
        std::memcpy (&rawL, inL, sizeof rawL); // all inputs before any write: buffers may be shared
        std::memcpy (&rawR, inR, sizeof rawR);
        const f4 raw[2] { __builtin_shufflevector (rawL, rawR, 0, 4, 1, 5), __builtin_shufflevector (rawL, rawR, 2, 6, 3, 7) };
        const f4 fedBefore[2] { lowHalves (s.feedback, fed[0]), lowHalves (fed[1], fed[2]) };
        const f4 *pad = b.pad + j, *levels = b.levels + j;
        const float* mix = b.mix + j;
        f4 out[2];
        for (int pair = 0; pair < 2; ++pair)
        {
            const int f = 2 * pair; // the pair's first frame, counted from the group's start
            const f4 amount = __builtin_shufflevector (pad[f], pad[f + 1], laneFeedback, laneFeedback, laneFeedback + 4, laneFeedback + 4);
            const f4 dry = recordFrames<2> (r.history, r.n, b.write + j + f, raw[pair], fedBefore[pair], amount);
            const f4 m { mix[f], mix[f], mix[f + 1], mix[f + 1] };
            const f4 gain = __builtin_shufflevector (levels[f], levels[f + 1], laneGain, laneGain, laneGain + 4, laneGain + 4);
            out[pair] = outputOf (dry, lowHalves (tones[f], tones[f + 1]), m, gain);
        }
        const f4 left = __builtin_shufflevector (out[0], out[1], 0, 2, 4, 6), right = __builtin_shufflevector (out[0], out[1], 1, 3, 5, 7);
        std::memcpy (outL, &left, sizeof left);
        std::memcpy (outR, &right, sizeof right);
        s.feedback = fed[audioGroup - 1];
        s.tone = tones[audioGroup - 1];
    }

    // Step 19 for a group of frames, one or audioGroup, both channels at once. A
    // single frame records before its heads read (a head may interpolate towards
    // the slot written now); a group reads its wet voices before it records, which
    // playAudio allows only where no head reads near the write position, and its
    // tanh go two or four frames to a vector.
    template <int used, int frames, bool wide>
    static VORN_HOT void playFrames (RunState& s, const BlockRecord& b, const RunConstants& r, const float* inL,
                                     const float* inR, float* outL, float* outR, int i, int j) noexcept
    {
        float* const h = r.history;
        f4 dry[frames], wet[frames], saturated[frames], tones[frames], blocked[frames], fed[frames];
        if constexpr (frames == 1)
            dry[0] = recordFrames<1> (h, r.n, b.write + j, f4 { inL[i], inR[i], 0.0f, 0.0f }, s.feedback, b.pad[j][laneFeedback]);
        // Steps 19.3 to 19.6, the group's records each from one base.
        const BlockRecord::Heads* heads = b.heads + j;
        for (int g = 0; g < frames; ++g)
            wet[g] = wetOf<used> (h, heads[g]);
        saturate<frames, wide> (wet, b.levels + j, saturated);
        // Steps 19.7 and 19.8.
        for (int g = 0; g < frames; ++g)
        {
            s.filter (saturated[g], b.toneK[j + g], r.pole);
            tones[g] = s.tone;
            blocked[g] = s.blocker;
        }
        feedbackOf<frames, wide> (blocked, fed);
        if constexpr (frames == 1)
        {
            s.feedback = fed[0];
            const f4 out = outputOf (dry[0], s.tone, b.mix[j], b.levels[j][laneGain]);
            outL[i] = out[laneLeft];
            outR[i] = out[laneRight];
        }
        else
            recordAndOutputPairs (s, b, r, inL + i, inR + i, outL + i, outR + i, j, tones, fed);
    }

    // Step 19 for the block. A frame's wet voice depends on the feedback recorded
    // in earlier frames only through the slots its heads read; where every head is
    // more than audioGroup slots behind the write position (always for the tape
    // heads, which trail by at least 8), a group of audioGroup frames reads its wet
    // voices before it records. Where a head is closer (a reverse segment's first
    // frames), and for the last frames of a run short of a group, the frames run
    // one by one. Either way each read sees the same memory, and each value goes
    // through the same operations.
    template <int used, bool wide>
    static VORN_HOT void playAudio (RunState& s, const BlockRecord& b, const RunConstants& r, const float* inL,
                                    const float* inR, float* outL, float* outR, int begin, int count) noexcept
    {
        for (int group = 0; group < count; group += audioGroup)
        {
            if (b.near[group / audioGroup] || count - group < audioGroup)
                for (int j = group; j < std::min (group + audioGroup, count); ++j)
                    playFrames<used, 1, wide> (s, b, r, inL, inR, outL, outR, begin + j, j);
            else
                playFrames<used, audioGroup, wide> (s, b, r, inL, inR, outL, outR, begin + group, group);
        }
    }
};
