// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** The whole signal path: records stereo input into a five-second history and
    reads it back through four voices (tape, reverse, stutter, chaos), then
    saturates, filters, feeds back and mixes with the dry signal.

    A plain value object with no framework dependency; one owner drives it one
    frame at a time. prepare() is the only call that allocates.
*/
class WarpEngine
{
public:
    /** One snapshot of the controls, in plain units. */
    struct Controls
    {
        float x = 0.5f;        // pad X, 0..1
        float y = 0.0f;        // pad Y, 0..1
        float window = 180.0f; // slice length, ms
        float feedback = 0.25f;
        float dirt = 0.1f;
        float tone = 0.65f;
        float mix = 0.75f;
        float output = 0.0f;   // dB
        float engage = 1.0f;   // touch gate, 0 or 1
        std::int32_t mode = 0; // 0 tape, 1 reverse, 2 stutter, 3 chaos
    };

    void prepare (double sampleRate);
    std::array<float, 2> process (std::array<float, 2> in, const Controls& c);

    // State is public so that tests can inspect it; only the owner writes it.
    double sampleRate = 48000.0;
    double tapePhase = 0.0;
    double chaosPhase = 0.0;
    double reverseCount = 0.0;
    double stutterCount = 0.0;
    double reverseStart = 0.0;
    double stutterStart = 0.0;   // 0: no slice captured yet
    double reverseLength = 0.0;  // 0: no segment yet
    double stutterLength = 0.0;  // 0: no play yet
    std::int32_t historySize = 0;
    std::int32_t writeIndex = 0;
    std::int32_t filled = 0;
    std::int32_t stutterRepeats = 0;
    bool primed = false;
    Controls smoothed;
    std::vector<float> historyL, historyR;
    float toneL = 0.0f, toneR = 0.0f;
    float feedbackL = 0.0f, feedbackR = 0.0f;
    std::array<float, 4> modeWeights { 1.0f, 0.0f, 0.0f, 0.0f };
};
