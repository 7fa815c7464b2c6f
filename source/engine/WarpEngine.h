// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

/** The whole signal path: records stereo input into a five-second history and
    reads it back through four voices (tape, reverse, stutter, chaos), then
    saturates, filters, feeds back and mixes with the dry signal.

    A plain value object with no framework dependency; one owner drives it one
    frame at a time or a run of frames at a time (the fast path). prepare() is
    the only call that allocates.

    The algorithm, written out literally with its steps numbered and the reasons
    for them, is the reference model in tests/ReferenceWarpEngine.cpp; this
    engine gives the same sound (every sample within 1e-5) at a fraction of the
    cost, and its stages name the steps they implement.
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

    /** One frame: a run of one frame, and much dearer per frame than a longer
        run, which is what processBlock uses. */
    std::array<float, 2> process (std::array<float, 2> in, const Controls& c);

    /** Processes numFrames frames that share one snapshot: the same output and
        state as calling the per-frame process() numFrames times. The inputs and
        outputs may be the same buffers. */
    void process (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c);

    /** Segments in time with a grid: the reverse segment and the stutter play
        now running end here, as if they had run their length, so that new
        ones begin with the next frame (the stutter counts the play as one of
        its slice's four). */
    void startSegments() noexcept;

    /** No reverse segment or stutter play runs past the frame that lies
        `frames` frames from now: a running one is shortened to end there, and
        one that starts before it is no longer than the frames left, so that
        segments end on the next grid point with their fade. Anything but a
        positive finite number lifts the limit. */
    void limitSegments (double frames) noexcept;

    /** What the history holds for one channel (0 left, 1 right) in one slot. */
    float recorded (int channel, std::int32_t slot) const noexcept
    {
        return ring[2 * (std::size_t) slot + (std::size_t) channel];
    }

    /** What prepare() sets up, which only prepare() changes: the rate, the
        history's slots and the history itself, frames interleaved (left,
        right), historySize() slots and then a copy of slot 0, so that a head
        on the last slot reads its neighbour in one load. */
    double sampleRate() const noexcept { return preparedRate; }
    std::int32_t historySize() const noexcept { return slots; }
    const std::vector<float>& history() const noexcept { return ring; }

    /** Whether the calls use the AVX encoding (the results are the same
        either way). prepare() turns it on where the processor has AVX; it
        can be turned off, and on again only there. */
    bool wideVectors() const noexcept { return wideEncoding; }
    void useWideVectors (bool use) noexcept { wideEncoding = use && wideAvailable; }

    // The algorithm's state, public so that tests can inspect it. The owner
    // may write any of it between two calls (writeIndex within the history
    // and filled at most its size): every call, a run or a single frame, reads
    // it afresh and carries on from it, as the reference model would.
    double tapePhase = 0.0;
    double chaosPhase = 0.0;
    double reverseCount = 0.0;
    double stutterCount = 0.0;
    double reverseStart = 0.0;
    double reverseOffset = 0.0;                                    // how far the reverse head has run back from reverseStart
    double stutterStart = 0.0;                                     // 0: no slice captured yet
    double reverseLength = 0.0;                                    // 0: no segment yet
    double stutterLength = 0.0;                                    // 0: no play yet
    double segmentLimit = std::numeric_limits<double>::infinity(); // frames to the limitSegments point
    std::int32_t writeIndex = 0;
    std::int32_t filled = 0;
    std::int32_t stutterRepeats = 0;
    std::int32_t rateSide = 0; // where the last frame's rate lay: 1 at or above 1, −1 below, 0 no frame yet
    bool primed = false;
    Controls smoothed;
    // Each left and right pair lies together, and is loaded and stored as one.
    float toneL = 0.0f, toneR = 0.0f;
    float feedbackL = 0.0f, feedbackR = 0.0f;
    float blockerL = 0.0f, blockerR = 0.0f; // the filter states with their DC removed, which the feedback takes
    std::array<float, 4> modeWeights { 1.0f, 0.0f, 0.0f, 0.0f };

private:
    double preparedRate = 48000.0;
    std::int32_t slots = 0;
    std::vector<float> ring;
    bool wideAvailable = false, wideEncoding = false;

    bool isPrepared() const noexcept { return slots > 0 && ring.size() == 2 * ((std::size_t) slots + 1); }
    __attribute__ ((noinline)) void updateLevels (float dirt, float output) noexcept;
    void runBaseline (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c) noexcept;
    void runWide (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c) noexcept;
    void frameWide (const float* inL, const float* inR, float* outL, float* outR, const Controls& c) noexcept;
    // `wide`: compiled in the wide encoding, where 256-bit vectors stay whole.
    template <bool wide>
    void runFrames (const float* inL, const float* inR, float* outL, float* outR, int numFrames, const Controls& c) noexcept;

    // A run's records (Records.h) and stages.
    struct RunState;
    struct RunConstants;
    template <int capacity>
    struct StageRecord;
    using BlockRecord = StageRecord<96>; // a run's blocks
    struct Stages;                       // the four stages of a block, each a group of steps (Stages.h)

    // Derived quantities. Those of the sample rate are set in prepare(); the
    // others are kept with the smoothed value they were computed from and
    // recomputed when it moves. prepare() sets those keys to NaN, which equals
    // nothing.
    float smoothingCoefficient = 0.0f;
    double sliceMinimum = 0.0, sliceMaximum = 0.0, segmentMinimum = 0.0, segmentMaximum = 0.0;
    float cutoffMaximum = 0.0f;
    float blockerPole = 0.0f;
    double cutoffToExponent = 0.0; // log2 (e) · −2π / fs

    double inverseSampleRate = 0.0;

    float derivedKeyX = 0.0f, derivedKeyWindow = 0.0f, derivedKeyTone = 0.0f; // what the next ones are for
    double sliceLength = 0.0, rate = 1.0, segmentLength = 0.0, tapeStep = 0.0, chaosStep = 0.0;
    float toneCoefficient = 0.0f;
    float levelKeyDirt = 0.0f, levelKeyOutput = 0.0f; // drive and gain for this dirt and level
    float drive = 1.0f, driveScale = 1.0f, outputGain = 1.0f;
};
