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
    frame at a time or a run of frames at a time. prepare() is the only call
    that allocates.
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

    /** Processes numFrames frames that share one snapshot: the same output and
        state as calling the per-frame process() numFrames times. The inputs and
        outputs may be the same buffers. */
    void process (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c);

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

private:
    __attribute__ ((noinline)) void updateLevels() noexcept;

    // Derived quantities cached between frames. Each is recomputed whenever an
    // input it depends on differs from the one it was computed from, so the
    // results are those of computing it afresh every frame. prepare() resets
    // the keys to NaN, which equals nothing.
    float smoothingCoefficient = 0.0f;
    double sliceMinimum = 0.0, sliceMaximum = 0.0, segmentMinimum = 0.0, segmentMaximum = 0.0;
    float cutoffMaximum = 0.0f;

    float rateKeyX = 0.0f;          // rate and chaos step computed for this x
    double rate = 1.0, chaosStep = 0.0;
    double tapeKeyRate = 0.0, tapeKeySlice = 0.0; // tape step for this rate and slice
    double tapeStep = 0.0;
    float toneKeyTone = 0.0f;       // filter coefficient for this tone
    float toneCoefficient = 0.0f;
    float driveKeyDirt = 0.0f;      // drive and its normalisation for this dirt
    float drive = 1.0f, driveNorm = 1.0f;
    float gainKeyOutput = 0.0f;     // linear output gain for this level
    float outputGain = 1.0f;
};
