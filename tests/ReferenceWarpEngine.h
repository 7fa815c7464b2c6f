// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/WarpEngine.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

/** Reference model of the warp engine: the per-frame algorithm written out
    literally, every derived quantity recomputed every frame with the standard
    maths library. Slow on purpose and never shipped; the product WarpEngine is
    checked against it sample by sample (EngineOracleTests) and benchmarked
    against it (bench/).

    Keep its arithmetic exactly as it is: the same operations in the same order
    and precision are what make it an oracle.
*/
class ReferenceWarpEngine
{
public:
    using Controls = WarpEngine::Controls;

    void prepare (double sampleRate);
    std::array<float, 2> process (std::array<float, 2> in, const Controls& c);

    // Segments in time with a grid, an extension of the steps: startSegments
    // makes the running reverse segment and stutter play end at once, as if
    // each count had reached its length, so that steps 9 and 10 of the next
    // frame begin new ones. limitSegments (d) sets segmentLimit to d (anything
    // but a positive finite d: no limit) and shortens a running segment or play
    // whose remaining frames exceed d to end d frames from now; in step 8,
    // while segmentLimit is at least 1, H is min (H, segmentLimit); step 20
    // lowers segmentLimit by 1.
    void startSegments();
    void limitSegments (double frames);

    double sampleRate = 48000.0;
    double tapePhase = 0.0;
    double chaosPhase = 0.0;
    double reverseCount = 0.0;
    double stutterCount = 0.0;
    double reverseStart = 0.0;
    double reverseOffset = 0.0; // how far the reverse head has run back from reverseStart
    double stutterStart = 0.0;  // 0: no slice captured yet
    double reverseLength = 0.0; // 0: no segment yet
    double stutterLength = 0.0; // 0: no play yet
    double segmentLimit = std::numeric_limits<double>::infinity();
    std::int32_t historySize = 0;
    std::int32_t writeIndex = 0;
    std::int32_t filled = 0;
    std::int32_t stutterRepeats = 0;
    std::int32_t rateSide = 0; // where the last frame's rate lay: 1 at or above 1, −1 below, 0 no frame yet
    bool primed = false;
    Controls smoothed;
    std::vector<float> historyL, historyR;
    float toneL = 0.0f, toneR = 0.0f;
    float feedbackL = 0.0f, feedbackR = 0.0f;
    float blockerL = 0.0f, blockerR = 0.0f; // the filter states with their DC removed, which the feedback takes
    float blockerPole = 0.0f;
    std::array<float, 4> modeWeights { 1.0f, 0.0f, 0.0f, 0.0f };
};
