// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Stages.h"

// The order of the algorithm. The literal per-frame model is
// tests/ReferenceWarpEngine.cpp, its steps numbered; a run takes them block by
// block, in four stages (Stages.h), each a group of steps over the block's
// frames. A single frame (the per-frame call) is a run of one frame.
//
//   step of the model                      the one function that takes it
//    1 priming                             WarpEngine::process
//    2 smoothing coefficient               WarpEngine::prepare (a constant of the rate)
//    3 control glide                       RunState::smooth (Stages::glideWide: 8 lanes)
//    4 mode weights                        stepWeights
//    5 slice G, 6 rate E, 8 segment H      RunConstants::derived
//    7 tape phase reflected at E = 1       Stages::reflectAtUnity
//    8 grid limit, 9 reverse segment,
//   10 stutter play                        Stages::beginSegments
//   11 tape crossfade gains                tapeGainsOf (its phases: Stages::fadesAndPositions)
//   12 segment fades, 14 read positions    Stages::fadesAndPositions
//   13 tone coefficient                    toneCoefficients
//   15 ring position, 16 validity          tapeHeadsOf, otherHeadsOf (headSlots, Stages::placePair: the pairs)
//   17 chaos gain                          chaosGainsOf
//   18 drive and gain, wet share           WarpEngine::updateLevels, wetShare (Stages::wetSharesOfFour: 4 lanes)
//   19.1, 19.2 clean input, record         recordFrames
//   19.3 to 19.5 heads, voices, mix        headReads (the weights), wetOf (the reads)
//   19.6 dirt                              saturate
//   19.7 tone, 19.8 DC blocker             RunState::filter
//   19.8 feedback tanh                     feedbackOf
//   19.9 output                            outputOf
//   20 advance                             Stages::advance
// (Steps.h unless named; tanh, the exponentials and the sines are FastMaths.h's,
// written once for every vector width.)
//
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
        Stages::smoothAndDerive<wide> (*this, s, b, r, count); // steps 3 to 6, 8, 13, 18
        withHeads (
            used, [&](auto heads) __attribute__ ((always_inline)) {
                constexpr int inUse = decltype (heads)::value;
                Stages::advanceSegmentsAndPhases<inUse> (s, b, r, count);                     // 7 to 12, 14, 20
                Stages::placeHeads<inUse, wide> (b, r, count);                                // 11, 15 to 17, 19.4, 19.5
                Stages::playAudio<inUse, wide> (s, b, r, inL, inR, outL, outR, begin, count); // 19
            });
    }

    s.into (*this);
}

// How the run stays cheap while sounding as that model (every output sample
// within 1e-5 of it, most of them within 1e-6):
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
//   (Vectors.h), and the history holds them interleaved, so one load
//   reads a head's two slots for both channels;
// - the voice mix is folded into the four heads' interpolation weights;
// - the rate's exponential and the sines are short polynomials in double; the
//   tone's exponentials and tanh, whose results are float, are evaluated in
//   float four at a time (in the AVX encoding the tanh of four frames, and
//   the sines of four values, in one 256-bit vector); the drive and the
//   output gain use the library, out of line, only when their controls move;
// - a block at the controls' fixed point leaves its records for the next.
