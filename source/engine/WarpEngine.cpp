// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The engine's calls: prepare, the run call in either encoding, the per-frame
// call (a run of one frame) and the grid's segment calls. The schedule of a
// run is Schedule.h.
#include "WarpEngine.h"

#include "Schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

void WarpEngine::prepare (double newSampleRate)
{
    // A rate no audio device runs at (zero, negative, not a number, or one
    // whose history could not be indexed) leaves the engine unprepared, so it
    // passes the cleaned dry signal instead of dividing by zero.
    if (! (newSampleRate >= 1.0 && newSampleRate <= 1.0e7))
    {
        slots = 0;
        ring.clear();
        ring.shrink_to_fit();
        return;
    }

    preparedRate = newSampleRate;
    slots = (std::int32_t) std::ceil (5.0 * preparedRate) + 8;
    ring.assign (2 * ((std::size_t) slots + 1), 0.0f);

    tapePhase = chaosPhase = 0.0;
    reverseCount = stutterCount = 0.0;
    reverseStart = stutterStart = 0.0;
    reverseOffset = 0.0;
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
    const double fs = preparedRate;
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
    wideAvailable = wideEncodingAvailable();
    wideEncoding = wideAvailable;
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

    // A write position or a fill the owner set beyond the history would read
    // and write outside it: they are taken back into it.
    if (! (writeIndex >= 0 && writeIndex < slots))
        writeIndex = 0;
    filled = std::min (std::max (filled, 0), slots);

    // Step 1.
    if (! primed)
    {
        smoothed = c;
        primed = true;
    }

#if VORN_WIDE_VECTORS
    if (wideEncoding)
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

void WarpEngine::runBaseline (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c) noexcept
{
    runFrames<false> (inL, inR, outL, outR, numFrames, c);
}

#if VORN_WIDE_VECTORS
// The same code in the wide encoding (Vectors.h): the same results, fewer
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
