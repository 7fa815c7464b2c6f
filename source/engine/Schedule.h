// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
//   (Vectors.h), and the history holds them interleaved, so one load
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

#include "Stages.h"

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
