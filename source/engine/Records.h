// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a run works on: the state copied in from the engine and out again, the
// constants of its snapshot, and the record the stages hand on for each frame
// of a block. Part of the engine's one translation unit (WarpEngine.cpp).

#include "Steps.h"

using namespace vorn::engine;

// The state a run works on, copied in from the members once and out once: in
// locals, because the buffers and the history writes could alias members,
// which would force every value through memory.
struct WarpEngine::RunState
{
    f4 pad, sound; // smoothed (x, y, window, feedback) and (dirt, tone, mix, output)
    float engage;
    f4 weights; // of the four voices
    double tapePhase, chaosPhase;
    double reverseOffset;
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
        reverseOffset = e.reverseOffset;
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
        e.reverseOffset = reverseOffset;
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
    bool near[capacity / audioGroup]; // per group of audioGroup frames: a head reads one of the last audioGroup slots written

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
        const double fs = e.preparedRate;
        return {
            e.slots,
            D ((double) e.slots),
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
            e.ring.data(),
        };
    }

    // Steps 5, 6 and 8, and the phase steps of step 20, for the x and window of
    // two frames (in lanes 0 and 1) or, in the wide encoding, four.
    template <typename V>
    VORN_HOT Derived<V> derived (f4 xf, f4 windowf) const noexcept
    {
        const V one = repeated<V> (constantTable().one);
        const V sliceMinimum = repeated<V> (sliceMin), sliceMaximum = repeated<V> (sliceMax);
        const V segmentMinimum = repeated<V> (segmentMin), segmentMaximum = repeated<V> (segmentMax);
        const V x = toDoubles<V> (xf);
        const V window = toDoubles<V> (windowf);

        V sl = window * splat<V> (0.001) * repeated<V> (fs);
        sl = select (isLess (sl, sliceMinimum), sliceMinimum, vmin (sl, sliceMaximum));
        V seg = (splat<V> (1.35) - x) * sl;
        seg = select (isLess (seg, segmentMinimum), segmentMinimum, vmin (seg, segmentMaximum));
        const V e = exp2m1Fine ((x - splat<V> (0.5)) * splat<V> (4.0)) + one; // 2^((x − 0.5)·4)
        return { sl, e, seg, vabs (one - e) / sl, (splat<V> (18.0) + splat<V> (1500.0) * toDoubles<V> (xf * xf)) * repeated<V> (inverseRate) };
    }
};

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
