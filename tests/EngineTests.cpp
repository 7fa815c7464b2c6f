// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ReferenceWarpEngine.h"
#include "engine/WarpEngine.h"

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// A wet-only setting whose output is the filtered voice itself.
WarpEngine::Controls wetOnly (int mode = 0)
{
    WarpEngine::Controls c;
    c.x = 0.5f;
    c.y = 1.0f;
    c.mix = 1.0f;
    c.engage = 1.0f;
    c.feedback = 0.0f;
    c.dirt = 0.0f;
    c.mode = mode;
    return c;
}

// Feeds the same value to both channels and returns the left one alone. The engine is not reset
// here, so back-to-back calls continue one stream.
std::vector<float> runConstant (WarpEngine& e, const WarpEngine::Controls& c, float input, int frames)
{
    std::vector<float> out;
    out.reserve ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        out.push_back (e.process ({ input, input }, c)[0]);
    return out;
}
} // namespace

TEST (WarpEngine, PrepareSizesHistoryAndResetsState)
{
    struct Case
    {
        double rate;
        int size;
    };
    for (const auto& [rate, size] : { Case { 48000.0, 240008 }, Case { 44100.0, 220508 }, Case { 22050.0, 110258 }, Case { 96000.0, 480008 } })
    {
        WarpEngine e;
        e.prepare (rate);
        EXPECT_EQ (e.historySize(), size) << rate;
        EXPECT_EQ (e.history().size(), 2 * ((size_t) size + 1)); // both channels, and the copy of slot 0
        runConstant (e, wetOnly(), 0.3f, 100);

        e.prepare (rate);
        EXPECT_EQ (e.writeIndex, 0);
        EXPECT_EQ (e.filled, 0);
        EXPECT_FALSE (e.primed);
        EXPECT_EQ (e.modeWeights[0], 1.0f);
        EXPECT_EQ (e.recorded (0, 0), 0.0f);
    }
}

// A host that skips prepareToPlay: there is no history, so the engine hands
// back the cleaned dry input, per frame and in a run (in place), as the
// reference model does.
TEST (WarpEngine, UnpreparedEnginePassesCleanedInput)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::array<float, 2> in, out;
    };
    // Non-finite samples become 0 and finite ones are limited to ±4, each channel on its own: {
    // nan, 10 } gives { 0, 4 }, and a bad left sample leaves a good right one untouched.
    const Case cases[] {
        { { 0.25f, -0.5f }, { 0.25f, -0.5f } },
        { { nan, 10.0f }, { 0.0f, 4.0f } },
        { { inf, 9.0f }, { 0.0f, 4.0f } },
        { { std::nanf (""), -7.0f }, { 0.0f, -4.0f } },
        { { 0.25f, 9.0f }, { 0.25f, 4.0f } },
        { { -inf, -0.5f }, { 0.0f, -0.5f } },
    };

    // Neither engine is ever prepared; that is the state under test.
    WarpEngine perFrame, inRuns;
    ReferenceWarpEngine reference;
    std::vector<float> left, right;
    for (const auto& [in, out] : cases)
    {
        EXPECT_EQ (perFrame.process (in, wetOnly()), out) << in[0] << " " << in[1];
        EXPECT_EQ (reference.process (in, wetOnly()), out) << in[0] << " " << in[1];
        left.push_back (in[0]);
        right.push_back (in[1]);
    }

    // Input and output pointers are the same, so the run overwrites its own input. The results are
    // therefore compared with the table, not with left and right.
    inRuns.process (left.data(), right.data(), left.data(), right.data(), (int) left.size(), {});
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ ((std::array<float, 2> { left[i], right[i] }), cases[i].out) << i;
}

TEST (WarpEngine, UnusableRatesLeaveEngineUnprepared)
{
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e12 })
    {
        WarpEngine e;
        e.prepare (48000.0);
        e.prepare (rate);
        EXPECT_EQ (e.historySize(), 0) << rate;
        const auto out = e.process ({ 0.25f, std::numeric_limits<float>::infinity() }, wetOnly());
        EXPECT_EQ (out[0], 0.25f) << rate;
        EXPECT_EQ (out[1], 0.0f) << rate;

        e.prepare (44100.0); // and a sound rate afterwards works again
        EXPECT_EQ (e.historySize(), 220508);
        EXPECT_TRUE (std::isfinite (e.process ({ 0.1f, 0.1f }, wetOnly())[0]));
    }
}

// The owner may write the engine's public state between calls; a write
// position or a fill beyond the history is taken back into it (neither call
// may read or write outside the history), and the AVX encoding cannot be
// turned on where the processor lacks it.
TEST (WarpEngine, OwnerWritesBeyondTheHistoryStayInside)
{
    WarpEngine e;
    e.prepare (22050.0);
    const bool wide = e.wideVectors();
    e.useWideVectors (false);
    EXPECT_FALSE (e.wideVectors());
    e.useWideVectors (true);
    EXPECT_EQ (e.wideVectors(), wide);

    const std::int32_t writes[] { -1, e.historySize(), e.historySize() + 7, std::numeric_limits<std::int32_t>::max() };
    for (std::int32_t write : writes)
    {
        e.writeIndex = write;
        e.filled = e.historySize() + 100;
        float l[3] { 0.1f, 0.2f, 0.3f }, r[3] { -0.1f, -0.2f, -0.3f };
        if (write % 2 == 0)
            e.process (l, r, l, r, 3, wetOnly());
        else
            e.process ({ l[0], r[0] }, wetOnly());
        EXPECT_GE (e.writeIndex, 0) << write;
        EXPECT_LT (e.writeIndex, e.historySize()) << write;
        EXPECT_LE (e.filled, e.historySize()) << write;
    }
}

// In Reverse and Chaos the reverse head reads at the speed E of each frame, whatever X
// does: a jump of X halfway through a segment glides the speed from one E to
// the other (the control glide), never faster than the faster of the two. A
// 220 Hz sine read at speed E has second differences that grow with E²; the
// largest after the jump, in the rest of its segment, stays within 6 dB of
// the largest of a whole segment at either X (away from the segments' fades).
TEST (WarpEngine, ReverseHeadKeepsItsSpeedWhileXMoves)
{
    constexpr double rate = 48000.0;
    constexpr std::pair<float, float> jumps[] { { 0.3f, 0.7f }, { 0.7f, 0.3f }, { 0.45f, 0.55f } };
    for (int mode : { 1, 3 }) // Reverse, and Chaos through its reverse part
        for (const auto& [from, to] : jumps)
        {
            WarpEngine e;
            e.prepare (rate);
            WarpEngine::Controls c = wetOnly (mode);
            c.window = 750.0f;
            c.tone = 1.0f;
            c.dirt = 0.0f;
            c.x = from;
            long n = 0;
            float earlier = 0.0f, last = 0.0f;
            const auto frame = [&] {
                const float in = 0.5f * (float) std::sin (twoPi * 220.0 * (double) n++ / rate);
                const float out = e.process ({ in, in }, c)[0];
                const float second = out - 2.0f * last + earlier;
                earlier = last;
                last = out;
                // Away from the segments' fades.
                const bool inside = e.reverseCount > 400.0 && e.reverseLength - e.reverseCount > 400.0;
                return inside ? std::abs (second) : 0.0f;
            };
            // A frame, and whether a new reverse segment began with it.
            float level = 0.0f;
            const auto frameStarts = [&] {
                const double count = e.reverseCount;
                level = frame();
                return e.reverseCount < count;
            };
            // Two segments to fill the history, the third at `from`, the jump
            // halfway through the fourth, and the fifth at `to`.
            const auto loudestOfSegment = [&] {
                float loudest = 0.0f;
                while (! frameStarts())
                    loudest = std::max (loudest, level);
                return loudest;
            };
            for (int segments = 0; segments < 2;)
                segments += frameStarts();
            const float before = loudestOfSegment();
            while (e.reverseCount < 0.5 * e.reverseLength)
                frameStarts();
            c.x = to;
            const float afterJump = loudestOfSegment();
            const float after = loudestOfSegment();
            EXPECT_GT (std::min (before, after), 0.0f) << "mode " << mode << ", " << from << " to " << to;
            EXPECT_LT (afterJump, 2.0f * std::max (before, after)) << "mode " << mode << ", " << from << " to " << to;
        }
}

// Nothing has been recorded before frame 0, so the wet part is silent and only the dry share is
// left. The smoothed controls must already sit at their targets on this frame, or the result would
// miss the expected values.
TEST (WarpEngine, FirstFrameIsScaledDryInput)
{
    WarpEngine e;
    e.prepare (48000.0);
    WarpEngine::Controls c;
    c.y = 0.5f;
    c.mix = 0.8f;
    c.output = -6.0f;
    const auto out = e.process ({ 0.5f, -0.25f }, c);
    // The wet amount is y * mix * engage, here 0.4, which leaves 0.6 of the dry signal. With a
    // gain of about 0.501 the left output is 0.501 * 0.5 * 0.6, about 0.150.
    const float m = 0.5f * 0.8f * 1.0f;
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (out[0], gain * 0.5f * (1.0f - m), 1e-7);
    EXPECT_NEAR (out[1], gain * -0.25f * (1.0f - m), 1e-7);
}

TEST (WarpEngine, DisengagedOutputIsDryTimesGainWhileHistoryRecords)
{
    WarpEngine e;
    e.prepare (44100.0);
    auto c = wetOnly (3);
    c.engage = 0.0f;
    c.output = 6.0f;
    c.feedback = 0.0f;
    const float gain = std::pow (10.0f, 6.0f / 20.0f);

    const auto in = std::vector<float> { 0.1f, -0.4f, 0.7f, 2.5f, -3.0f };
    for (int i = 0; i < 20000; ++i)
    {
        const float x = in[(size_t) i % in.size()];
        const auto out = e.process ({ x, -x }, c);
        // The limit applies after the gain of about 1.995: 0.7 comes out near 1.397, while 2.5
        // would reach 4.99 and is held at 4.
        const float expected = std::max (-4.0f, std::min (4.0f, gain * x));
        ASSERT_NEAR (out[0], expected, 1e-6) << i;
        ASSERT_NEAR (out[1], -expected, 1e-6) << i;
    }
    // 20000 frames fit in the 220508 slots, so nothing has wrapped and slot i still holds frame i.
    // The slots keep the level before output gain: 2.5, not the limited 4 that was heard. The
    // right channel was fed -x, hence +3 in slot 4.
    EXPECT_EQ (e.filled, 20000);
    EXPECT_EQ (e.recorded (0, 3), 2.5f);
    EXPECT_EQ (e.recorded (1, 4), 3.0f);
}

TEST (WarpEngine, CentredXHoldsTapeAsFixedDelay)
{
    // With x at 0.5 the tape phase never moves: head B alone sounds, half a
    // slice plus eight samples behind the write position.
    WarpEngine e;
    e.prepare (48000.0);
    const auto c = wetOnly (0);
    // Half of a 180 ms slice is 4320 frames at 48 kHz, so the impulse is due at frame 4328. The
    // 180 ms is the window that wetOnly leaves at its default.
    const int delay = (int) (0.5 * 180.0 * 0.001 * 48000.0) + 8;

    std::vector<float> out;
    for (int i = 0; i < delay + 10; ++i)
        out.push_back (e.process ({ i == 0 ? 1.0f : 0.0f, 0.0f }, c)[0]);

    EXPECT_EQ (e.tapePhase, 0.0);
    for (int i = 0; i < delay; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    // The bound is loose because the tone filter and tanh shape the impulse; the exact zeros
    // before it are what pin the delay.
    EXPECT_GT (out[(size_t) delay], 0.1f);
}

TEST (WarpEngine, ToneCoefficientFollowsCutoffAndCapsAtLowRates)
{
    // A DC level reaches the filter once head B becomes valid; the first
    // non-zero output is then k * tanh (level).
    for (double rate : { 22050.0, 48000.0, 96000.0 })
    {
        WarpEngine e;
        e.prepare (rate);
        auto c = wetOnly (0);
        c.tone = 1.0f;
        // 200 ms is enough to pass head B's delay of 90 ms plus eight samples at each of these
        // rates.
        const auto out = runConstant (e, c, 0.5f, (int) (0.2 * rate));

        size_t first = 0;
        while (first < out.size() && out[first] == 0.0f)
            ++first;
        ASSERT_LT (first, out.size());

        // The cap matters only at 22050 Hz, where 0.45 * rate is 9922.5 Hz and k is about 0.941.
        // At 48000 Hz the cutoff stays at 16000 Hz and k is about 0.877.
        const double cutoff = std::min (16000.0, 0.45 * rate);
        const double k = 1.0 - std::exp (-twoPi * cutoff / rate);
        EXPECT_NEAR (out[first], k * std::tanh (0.5), 1e-5) << rate;
    }
}

TEST (WarpEngine, ModeChangeCrossfadesWithSmoothingTime)
{
    WarpEngine e;
    e.prepare (48000.0);
    auto c = wetOnly (0);
    runConstant (e, c, 0.0f, 10);
    c.mode = 2;
    // 864 frames are one time constant at 48 kHz, so the new mode should have reached about 0.632
    // and the old one fallen to 0.368. After three time constants the new weight is about 0.950.
    // Silence will do as input, since the weights are read straight from the engine.
    runConstant (e, c, 0.0f, 864); // 18 ms
    EXPECT_NEAR (e.modeWeights[2], 1.0 - std::exp (-1.0), 0.005);
    EXPECT_NEAR (e.modeWeights[0], std::exp (-1.0), 0.005);
    runConstant (e, c, 0.0f, 2 * 864); // 54 ms in all
    EXPECT_NEAR (e.modeWeights[2], 1.0 - std::exp (-3.0), 0.005);
}

TEST (WarpEngine, StutterPlaysEachSliceFourTimes)
{
    WarpEngine e;
    e.prepare (48000.0);
    const auto c = wetOnly (2);

    std::vector<double> starts;
    std::vector<int> playStarts;
    // The frame cap ends the loop if plays stop starting; the size check below then fails. Nine
    // plays cover two full groups of four and the start of a third.
    for (int i = 0; i < 200000 && playStarts.size() < 9; ++i)
    {
        e.process ({ 0.1f, 0.1f }, c);
        // A count of 1 after process() marks the first frame of a play, so each play is logged
        // once.
        if (e.stutterCount == 1.0)
        {
            starts.push_back (e.stutterStart);
            playStarts.push_back (i);
        }
    }
    ASSERT_EQ (starts.size(), 9u);

    // With x at 0.5 the slice starts 0.85 * 180 ms back, or 7344 frames. The first start is thus
    // -7344, before anything was recorded, and the fifth play captures afresh at its own frame
    // minus 7344.
    const double h = (1.35 - 0.5) * 180.0 * 0.001 * 48000.0;
    EXPECT_EQ (starts[0], -h); // captured at the very first frame
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ (starts[(size_t) k], starts[0]);
    EXPECT_NE (starts[4], starts[0]);
    EXPECT_EQ (starts[4], (double) playStarts[4] - h);
    for (int k = 5; k < 8; ++k)
        EXPECT_EQ (starts[(size_t) k], starts[4]);
    EXPECT_NE (starts[8], starts[4]);
}

TEST (WarpEngine, SegmentsStartSilentAndFadeIn)
{
    // Reverse voice on DC: at the first frame of each segment the fade is 0,
    // so the filter falls back by (1 - k) against the previous frame.
    const double rate = 22050.0;
    WarpEngine e;
    e.prepare (rate);
    auto c = wetOnly (1);
    c.tone = 1.0f;
    // The cutoff is the capped 0.45 * rate, so the rate cancels out. k is about 0.941, and a
    // boundary frame keeps only about 6 % of the previous output.
    const double k = 1.0 - std::exp (-twoPi * 0.45);

    int boundaries = 0;
    float previous = 0.0f;
    for (int i = 0; i < (int) (3.0 * rate); ++i)
    {
        const float out = e.process ({ 0.5f, 0.5f }, c)[0];
        // The first second is skipped so that the reverse voice is already reading recorded DC and
        // the previous output is well above zero.
        if (e.reverseCount == 1.0 && i > (int) rate)
        {
            ASSERT_GT (previous, 0.0f);
            EXPECT_NEAR (out, previous * (1.0 - k), 1e-6) << i;
            ++boundaries;
        }
        previous = out;
    }
    // Guards against passing without having checked a single boundary.
    EXPECT_GT (boundaries, 5);
}

TEST (WarpEngine, NonFiniteInputActsAsSilence)
{
    WarpEngine clean, dirty;
    clean.prepare (48000.0);
    dirty.prepare (48000.0);
    auto c = wetOnly (3);
    c.feedback = 0.88f;
    c.dirt = 0.7f;
    c.x = 0.8f;

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int i = 0; i < 30000; ++i)
    {
        const float x = 0.4f * std::sin ((float) i * 0.05f);
        const bool poisoned = (i / 500) % 3 == 1;
        const auto a = clean.process ({ poisoned ? 0.0f : x, poisoned ? 0.0f : -x }, c);
        const auto b = dirty.process ({ poisoned ? bad[i % 3] : x, poisoned ? bad[(i + 1) % 3] : -x }, c);
        ASSERT_EQ (a[0], b[0]) << i;
        ASSERT_EQ (a[1], b[1]) << i;
    }
    for (float s : dirty.history())
        ASSERT_TRUE (std::isfinite (s));
}

TEST (WarpEngine, HistoryAndOutputAreLimited)
{
    WarpEngine e;
    e.prepare (48000.0);
    auto c = wetOnly (0);
    c.engage = 0.0f;
    c.output = 6.0f;
    const auto out = e.process ({ 10.0f, -3.0f }, c);
    EXPECT_EQ (e.recorded (0, 0), 4.0f);
    EXPECT_EQ (e.recorded (1, 0), -3.0f);
    EXPECT_EQ (out[0], 4.0f);
    EXPECT_EQ (out[1], -4.0f);

    // Full feedback and drive on a hot signal: the loop stays bounded.
    c = wetOnly (3);
    c.feedback = 0.88f;
    c.dirt = 1.0f;
    c.output = 6.0f;
    c.x = 0.9f;
    for (int i = 0; i < 96000; ++i)
    {
        const auto o = e.process ({ (i % 2) ? 4.0f : -4.0f, 3.0f }, c);
        ASSERT_LE (std::abs (o[0]), 4.0f);
        ASSERT_LE (std::abs (o[1]), 4.0f);
    }
    for (float s : e.history())
        ASSERT_LE (std::abs (s), 4.0f);
}
