// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The product engine against the literal reference model, sample by sample,
// over automated scenarios at several sample rates.
#include <gtest/gtest.h>

#include "EngineScenarios.h"
#include "ReferenceWarpEngine.h"
#include "engine/WarpEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double tolerance = 1.0e-5;

struct Comparison
{
    long samples = 0;
    long beyond = 0;        // samples further than the tolerance from the reference
    long clustered = 0;     // of those, ones next to another such sample on the same channel
    long identical = 0;     // samples equal to the reference bit for bit
    double maxInside = 0.0; // largest difference among the samples within tolerance
    bool finite = true;
};

// Both engines are long-lived and only re-prepared, as in a host that changes
// its rate: whatever the product engine caches must not survive prepare.
struct Engines
{
    std::unique_ptr<WarpEngine> product = std::make_unique<WarpEngine>();
    std::unique_ptr<ReferenceWarpEngine> reference = std::make_unique<ReferenceWarpEngine>();
};

Comparison runScenario (Engines& e, scenarios::Kind kind, double rate, double seconds, std::uint64_t seed)
{
    e.product->prepare (rate);
    e.reference->prepare (rate);

    scenarios::Generator gen (kind, seed);
    Comparison r;
    const long frames = (long) (seconds * rate);
    std::array<bool, 2> previousBeyond { false, false };

    for (long n = 0; n < frames; ++n)
    {
        const auto c = gen.controls();
        const auto in = gen.input();
        const auto got = e.product->process (in, c);
        const auto want = e.reference->process (in, c);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            r.finite = r.finite && std::isfinite (got[ch]);
            const double diff = std::abs ((double) got[ch] - (double) want[ch]);
            if (got[ch] == want[ch])
                ++r.identical;
            const bool beyond = ! (diff <= tolerance);
            if (beyond)
            {
                ++r.beyond;
                if (previousBeyond[ch])
                    ++r.clustered;
            }
            else
            {
                r.maxInside = std::max (r.maxInside, diff);
            }
            previousBeyond[ch] = beyond;
            ++r.samples;
        }
    }

    // The counters that place segments and heads must agree exactly.
    EXPECT_EQ (e.product->writeIndex, e.reference->writeIndex);
    EXPECT_EQ (e.product->filled, e.reference->filled);
    EXPECT_EQ (e.product->historySize(), e.reference->historySize);
    return r;
}

class EngineOracle : public ::testing::TestWithParam<double>
{};

// Runs past the history's length at the lowest rate, so the ring wraps there.
double secondsFor (double rate) { return rate < 30000.0 ? 6.0 : 1.5; }

// Denormals flushed to zero for the scope, as processBlock flushes them.
struct FlushDenormals
{
#if defined(__SSE2__)
    unsigned int saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
#else
    // The generic encoding has no such mode to set.
    FlushDenormals() {}
#endif
};

// A pad at rest long enough for the other modes' weights to reach 0, a move to
// the next mode and another x, then at rest again.
struct RestPhase
{
    int mode;
    float x;
    double seconds;

    WarpEngine::Controls controls (float engage) const
    {
        WarpEngine::Controls c;
        c.mode = mode;
        c.x = x;
        c.y = 0.8f;
        c.feedback = 0.6f;
        c.engage = engage;
        return c;
    }
};

std::array<RestPhase, 3> restPhases (int mode) { return { { { mode, 0.7f, 2.5 }, { (mode + 1) % 4, 0.3f, 0.5 }, { mode, 0.3f, 2.0 } } }; }
} // namespace

TEST_P (EngineOracle, MatchesReferenceModelOverScenarios)
{
    const double rate = GetParam();
    Engines engines;
    long samples = 0, beyond = 0;
    std::uint64_t seed = (std::uint64_t) rate;

    for (auto kind : scenarios::allKinds)
    {
        const auto r = runScenario (engines, kind, rate, secondsFor (rate), ++seed);
        SCOPED_TRACE (scenarios::name (kind));
        EXPECT_TRUE (r.finite);
        EXPECT_EQ (r.clustered, 0) << "differences beyond " << tolerance << " are not isolated boundary samples";
        EXPECT_LE (r.maxInside, tolerance);
        samples += r.samples;
        beyond += r.beyond;
        std::printf ("  %-15s %6.0f Hz: %ld samples, %.1f %% identical, max diff %.3g, %ld beyond tolerance\n",
                     scenarios::name (kind), rate, r.samples, 100.0 * (double) r.identical / (double) r.samples,
                     r.maxInside, r.beyond);
    }

    EXPECT_LT ((double) beyond, 1.0e-5 * (double) samples)
        << beyond << " boundary samples out of " << samples;
}

INSTANTIATE_TEST_SUITE_P (Rates, EngineOracle, ::testing::Values (22050.0, 44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

// Re-preparing one engine at a different rate gives the same output as a fresh
// engine prepared at that rate: nothing derived from the old rate survives.
TEST (EngineOracle, PrepareAgainMatchesFreshEngine)
{
    WarpEngine reused;
    reused.prepare (96000.0);
    scenarios::Generator warmUp (scenarios::Kind::movingPad, 7);
    for (int n = 0; n < 20000; ++n)
    {
        const auto c = warmUp.controls();
        reused.process (warmUp.input(), c);
    }

    for (double rate : { 22050.0, 48000.0 })
    {
        reused.prepare (rate);
        auto fresh = std::make_unique<ReferenceWarpEngine>();
        fresh->prepare (rate);
        scenarios::Generator gen (scenarios::Kind::movingPad, 11);
        double worst = 0.0;
        for (int n = 0; n < 30000; ++n)
        {
            const auto c = gen.controls();
            const auto in = gen.input();
            const auto a = reused.process (in, c);
            const auto b = fresh->process (in, c);
            worst = std::max ({ worst, std::abs ((double) a[0] - b[0]), std::abs ((double) a[1] - b[1]) });
        }
        EXPECT_LE (worst, tolerance) << rate;
    }
}

// A pad at rest, with denormals flushed as processBlock flushes them: the
// weights of the other modes reach 0 and the engine stops reading the heads of
// silent voices, in runs and in single frames alike. Whatever voices it leaves
// out must be silent: each mode, gate held and released, through a mode
// change and back, against the reference model, which reads every voice.
TEST (EngineOracle, PadAtRestMatchesReferenceModel)
{
    const FlushDenormals flush;
    constexpr double rate = 22050.0;
    Engines e;
    for (int mode = 0; mode < 4; ++mode)
        for (float engage : { 1.0f, 0.0f })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", engage " << engage);
            e.product->prepare (rate);
            e.reference->prepare (rate);
            scenarios::Random rng ((std::uint64_t) mode * 2 + (engage > 0.0f ? 1 : 0));
            double worst = 0.0;
            for (const auto& phase : restPhases (mode))
            {
                const WarpEngine::Controls c = phase.controls (engage);
                for (long n = 0; n < (long) (phase.seconds * rate); ++n)
                {
                    const std::array<float, 2> in { 0.5f * rng.bipolar(), 0.5f * rng.bipolar() };
                    const auto got = e.product->process (in, c);
                    const auto want = e.reference->process (in, c);
                    worst = std::max ({ worst, std::abs ((double) got[0] - want[0]), std::abs ((double) got[1] - want[1]) });
                }
            }
            EXPECT_LE (worst, tolerance);
        }
}

// The run call against the per-frame call: bit for bit the same output and
// state, over every scenario, with runs of many lengths (including none) that
// straddle segment restarts and mode changes, in separate buffers, in place,
// and with one buffer as both inputs (a mono bus).
TEST (EngineRuns, RunCallMatchesPerFrameCallBitForBit)
{
    constexpr int lengths[] { 0, 1, 3, 256, 17, 7, 0, 64, 1, 255, 2, 31, 9, 128 };
    auto perFrame = std::make_unique<WarpEngine>();
    auto inRuns = std::make_unique<WarpEngine>();
    std::vector<float> left (256), right (256), outL (256), outR (256);

    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (auto kind : scenarios::allKinds)
        {
            SCOPED_TRACE (std::string (scenarios::name (kind)) + " at " + std::to_string ((int) rate));
            perFrame->prepare (rate);
            inRuns->prepare (rate);
            scenarios::Generator gen (kind, 99);
            const long frames = (long) ((rate < 30000.0 ? 5.5 : 0.6) * rate);
            long mismatches = 0, n = 0;
            size_t run = 0;

            while (n < frames)
            {
                // A run shares one snapshot, so it ends where the scenario moves its controls.
                const long untilMove = gen.blockLength() - n % gen.blockLength();
                const int length = (int) std::min<long> ({ (long) lengths[run % std::size (lengths)], untilMove, frames - n });
                const int layout = (int) (run % 3); // separate buffers, in place, mono
                ++run;

                WarpEngine::Controls c;
                for (int i = 0; i < length; ++i)
                {
                    c = gen.controls();
                    auto in = gen.input();
                    if (layout == 2)
                        in[1] = in[0];
                    left[(size_t) i] = in[0];
                    right[(size_t) i] = in[1];
                    const auto want = perFrame->process (in, c);
                    outL[(size_t) i] = want[0];
                    outR[(size_t) i] = want[1];
                }
                if (length == 0)
                    c = gen.controls(); // does not advance the scenario

                std::vector<float> gotL (left), gotR (right), scratch (256);
                if (layout == 0)
                    inRuns->process (left.data(), right.data(), gotL.data(), gotR.data(), length, c);
                else if (layout == 1)
                    inRuns->process (gotL.data(), gotR.data(), gotL.data(), gotR.data(), length, c);
                else
                {
                    inRuns->process (gotL.data(), gotL.data(), gotL.data(), scratch.data(), length, c);
                    gotR = scratch;
                }

                for (int i = 0; i < length; ++i)
                    if (std::memcmp (&gotL[(size_t) i], &outL[(size_t) i], sizeof (float)) != 0
                        || std::memcmp (&gotR[(size_t) i], &outR[(size_t) i], sizeof (float)) != 0)
                        ++mismatches;
                n += length;
            }

            EXPECT_EQ (mismatches, 0);
            EXPECT_EQ (inRuns->writeIndex, perFrame->writeIndex);
            EXPECT_EQ (inRuns->filled, perFrame->filled);
            EXPECT_EQ (inRuns->stutterRepeats, perFrame->stutterRepeats);
            EXPECT_EQ (inRuns->tapePhase, perFrame->tapePhase);
            EXPECT_EQ (inRuns->chaosPhase, perFrame->chaosPhase);
            EXPECT_EQ (inRuns->reverseStart, perFrame->reverseStart);
            EXPECT_EQ (inRuns->stutterStart, perFrame->stutterStart);
            EXPECT_EQ (inRuns->toneL, perFrame->toneL);
            EXPECT_EQ (inRuns->feedbackR, perFrame->feedbackR);
            EXPECT_EQ (inRuns->modeWeights, perFrame->modeWeights);
            EXPECT_EQ (inRuns->smoothed.x, perFrame->smoothed.x);
            EXPECT_TRUE (inRuns->history() == perFrame->history());
        }
}

// A pad at rest, as processBlock runs the engine (denormals flushed): the
// controls reach their fixed points and the weights of the other modes reach
// 0, so runs skip the smoothing and the heads of the silent voices, which the
// per-frame call always computes. Bit for bit the same all the same, in each
// mode with the gate held and released, through a mode change and back.
TEST (EngineRuns, RunsAtRestMatchPerFrameCallsBitForBit)
{
    const FlushDenormals flush;
    constexpr double rate = 22050.0;
    auto perFrame = std::make_unique<WarpEngine>();
    auto inRuns = std::make_unique<WarpEngine>();
    std::vector<float> left (256), right (256), outL (256), outR (256);

    for (int mode = 0; mode < 4; ++mode)
        for (float engage : { 1.0f, 0.0f })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", engage " << engage);
            perFrame->prepare (rate);
            inRuns->prepare (rate);
            scenarios::Random rng ((std::uint64_t) mode * 2 + (engage > 0.0f ? 1 : 0));
            long mismatches = 0;

            for (const auto& phase : restPhases (mode))
            {
                const WarpEngine::Controls c = phase.controls (engage);
                constexpr int lengths[] { 256, 37, 1, 130, 7, 256, 64 }; // runs that end inside the engine's blocks too
                for (long n = 0, run = 0; n < (long) (phase.seconds * rate); n += lengths[run++ % std::size (lengths)])
                {
                    const int length = lengths[run % std::size (lengths)];
                    for (size_t i = 0; i < (size_t) length; ++i)
                    {
                        left[i] = 0.5f * rng.bipolar();
                        right[i] = 0.5f * rng.bipolar();
                        const auto want = perFrame->process ({ left[i], right[i] }, c);
                        outL[i] = want[0];
                        outR[i] = want[1];
                    }
                    inRuns->process (left.data(), right.data(), left.data(), right.data(), length, c);
                    mismatches += std::memcmp (left.data(), outL.data(), (size_t) length * sizeof (float)) != 0
                                  || std::memcmp (right.data(), outR.data(), (size_t) length * sizeof (float)) != 0;
                }
            }
            EXPECT_EQ (mismatches, 0);
            EXPECT_EQ (inRuns->modeWeights, perFrame->modeWeights);
            EXPECT_EQ (std::memcmp (&inRuns->smoothed, &perFrame->smoothed, sizeof (WarpEngine::Controls)), 0);
            EXPECT_EQ (inRuns->toneL, perFrame->toneL);
            EXPECT_EQ (inRuns->feedbackR, perFrame->feedbackR);
            EXPECT_TRUE (inRuns->history() == perFrame->history());
        }
}

// Run calls and per-frame calls can be mixed on one engine; the drive and the
// output level (which no scenario moves) glide too.
TEST (EngineRuns, RunAndFrameCallsInterleave)
{
    WarpEngine a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    scenarios::Generator gen (scenarios::Kind::movingPad, 5);
    float l[5], r[5];
    for (int block = 0; block < 4000; ++block)
    {
        auto c = gen.controls();
        c.output = -24.0f + 5.0f * (float) ((block / 40) % 7);
        c.dirt = 0.25f * (float) ((block / 60) % 5);
        for (int i = 0; i < 5; ++i)
        {
            const auto in = gen.input();
            l[i] = in[0];
            r[i] = in[1];
        }
        float outL[5], outR[5];
        for (int i = 0; i < 5; ++i)
        {
            const auto o = a.process ({ l[i], r[i] }, c);
            outL[i] = o[0];
            outR[i] = o[1];
        }
        // b alternates: a run of two, one frame, a run of two.
        b.process (l, r, l, r, 2, c);
        const auto o = b.process ({ l[2], r[2] }, c);
        l[2] = o[0];
        r[2] = o[1];
        b.process (l + 3, r + 3, l + 3, r + 3, 2, c);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE (l[i] == outL[i] && r[i] == outR[i]) << block << " " << i;
    }
}

namespace
{
// The public state bit for bit, but the history.
bool sameState (const WarpEngine& a, const WarpEngine& b)
{
    const auto image = [] (const WarpEngine& e) {
        struct
        {
            double d[10];
            float f[6];
            std::int32_t i[5];
            std::array<float, 4> weights;
            WarpEngine::Controls smoothed;
        } s {};
        const double d[] { e.tapePhase, e.chaosPhase, e.reverseCount, e.stutterCount, e.reverseStart, e.reverseOffset,
                           e.stutterStart, e.reverseLength, e.stutterLength,
                           // Below a frame the grid point has passed, however the limit was counted down
                           // (a run counts it down once per block, which rounds differently there).
                           std::max (e.segmentLimit, 0.5) };
        const float f[] { e.toneL, e.toneR, e.feedbackL, e.feedbackR, e.blockerL, e.blockerR };
        const std::int32_t i[] { e.writeIndex, e.filled, e.stutterRepeats, e.rateSide, e.primed ? 1 : 0 };
        std::memcpy (s.d, d, sizeof d);
        std::memcpy (s.f, f, sizeof f);
        std::memcpy (s.i, i, sizeof i);
        s.weights = e.modeWeights;
        s.smoothed = e.smoothed;
        return s;
    };
    const auto x = image (a), y = image (b);
    return std::memcmp (&x, &y, sizeof x) == 0;
}
} // namespace

// The per-frame call is a run of one frame, whatever the owner does between
// two frames of a repeated snapshot: the frames after carry on from what it
// did, as a run does (the state the owner may write is the engine's public
// state, which every call reads afresh). A per-frame engine
// against one that takes the same frames as runs, with the same call between
// the stretches, every output and the state at every call compared.
TEST (EngineRuns, CallsBetweenFramesOfARepeatedSnapshot)
{
    enum class Between
    {
        limit,           // limitSegments, below a frame too
        start,           // startSegments
        run,             // every other stretch a run call on both
        copy,            // the per-frame engine goes on as a copy, the original gone
        prepare,         // both prepared again
        encoding,        // the per-frame engine switches encoding
        otherSnapshot,   // one frame of another snapshot, then the first again
        ownerWrites,     // the owner moves the write position and the smoothed pad
        ownerWritesSound // the owner moves the tape phase, the smoothed tone and the mode weights
    };
    const struct
    {
        const char* name;
        Between between;
    } cases[] { { "limitSegments", Between::limit }, { "startSegments", Between::start }, { "run call", Between::run }, { "copy", Between::copy }, { "prepare", Between::prepare }, { "encoding", Between::encoding }, { "other snapshot", Between::otherSnapshot }, { "owner writes", Between::ownerWrites }, { "owner writes sound", Between::ownerWritesSound } };
    constexpr int stretches[] { 5, 16, 2, 31, 9, 47, 17, 3, 64, 12, 33, 8 }; // frames between two calls
    constexpr double limits[] { 0.3, 700.0, 3.5, 0.75, 120.1, 40.0, 1.0 / 3.0 };
    constexpr double rate = 22050.0;
    std::vector<float> left (64), right (64), outL (64), outR (64);

    for (auto kind : { scenarios::Kind::movingPad, scenarios::Kind::modeSwitches, scenarios::Kind::oldestSlot })
        for (const auto& test : cases)
        {
            SCOPED_TRACE (std::string (test.name) + ", " + scenarios::name (kind));
            auto perFrame = std::make_unique<WarpEngine>();
            auto inRuns = std::make_unique<WarpEngine>();
            perFrame->prepare (rate);
            inRuns->prepare (rate);
            const bool wide = perFrame->wideVectors();
            scenarios::Generator gen (kind, 3);
            long outputMismatches = 0, stateMismatches = 0, n = 0;
            WarpEngine::Controls c;

            for (size_t stretch = 0; n < (long) (0.8 * rate); ++stretch)
            {
                // A run shares one snapshot, so a stretch ends where the scenario moves its controls.
                const long untilMove = gen.blockLength() - n % gen.blockLength();
                const int length = (int) std::min<long> (stretches[stretch % std::size (stretches)], untilMove);
                const bool asRun = test.between == Between::run && stretch % 2 == 1;
                for (size_t i = 0; i < (size_t) length; ++i)
                {
                    c = gen.controls();
                    const auto in = gen.input();
                    left[i] = in[0];
                    right[i] = in[1];
                    if (! asRun)
                    {
                        const auto o = perFrame->process (in, c);
                        outL[i] = o[0];
                        outR[i] = o[1];
                    }
                }
                if (asRun)
                    perFrame->process (left.data(), right.data(), outL.data(), outR.data(), length, c);
                inRuns->process (left.data(), right.data(), left.data(), right.data(), length, c);
                outputMismatches += std::memcmp (left.data(), outL.data(), (size_t) length * sizeof (float)) != 0
                                    || std::memcmp (right.data(), outR.data(), (size_t) length * sizeof (float)) != 0;
                stateMismatches += ! sameState (*perFrame, *inRuns);
                n += length;

                switch (test.between)
                {
                    case Between::limit:
                        perFrame->limitSegments (limits[stretch % std::size (limits)]);
                        inRuns->limitSegments (limits[stretch % std::size (limits)]);
                        break;
                    case Between::start:
                        perFrame->startSegments();
                        inRuns->startSegments();
                        break;
                    case Between::copy: perFrame = std::make_unique<WarpEngine> (*perFrame); break;
                    case Between::prepare:
                        if (stretch % 8 == 7)
                        {
                            perFrame->prepare (rate);
                            inRuns->prepare (rate);
                        }
                        break;
                    case Between::encoding: perFrame->useWideVectors (wide && ! perFrame->wideVectors()); break;
                    case Between::otherSnapshot:
                    {
                        WarpEngine::Controls other = c;
                        other.x = 1.0f - c.x;
                        const std::array<float, 2> in { 0.25f, -0.5f };
                        outputMismatches += perFrame->process (in, other) != inRuns->process (in, other);
                        break;
                    }
                    case Between::ownerWrites:
                        for (WarpEngine* e : { perFrame.get(), inRuns.get() })
                        {
                            e->writeIndex = (e->writeIndex + 5) % e->historySize();
                            e->smoothed.x = 0.5f * e->smoothed.x;
                        }
                        break;
                    case Between::ownerWritesSound:
                        // Writes that leave the write position and the pad as they
                        // were, which the frames after must hear at once all the same.
                        for (WarpEngine* e : { perFrame.get(), inRuns.get() })
                        {
                            e->tapePhase = 0.5 * e->tapePhase + 0.25;
                            e->smoothed.tone = 1.0f - e->smoothed.tone;
                            e->modeWeights = { 0.25f, 0.25f, 0.25f, 0.25f };
                        }
                        break;
                    case Between::run: break;
                }
                stateMismatches += ! sameState (*perFrame, *inRuns);
            }
            EXPECT_EQ (outputMismatches, 0);
            EXPECT_EQ (stateMismatches, 0);
            EXPECT_TRUE (perFrame->history() == inRuns->history());
        }
}

// Where the processor has AVX the run and the single frame use that encoding;
// they must give the baseline's results bit for bit, or sound would depend on
// the machine.
TEST (EngineRuns, WideAndBaselineEncodingsAgreeBitForBit)
{
    auto wide = std::make_unique<WarpEngine>();
    auto baseline = std::make_unique<WarpEngine>();
    wide->prepare (48000.0);
    if (! wide->wideVectors())
        GTEST_SKIP() << "this processor has no AVX";

    std::vector<float> left (256), right (256), wideL (256), wideR (256), baseL (256), baseR (256);
    for (double rate : { 22050.0, 96000.0 })
        for (auto kind : scenarios::allKinds)
        {
            SCOPED_TRACE (std::string (scenarios::name (kind)) + " at " + std::to_string ((int) rate));
            wide->prepare (rate);
            baseline->prepare (rate);
            baseline->useWideVectors (false);
            scenarios::Generator gen (kind, 7);
            long mismatches = 0;
            for (long n = 0; n < (long) (1.5 * rate); n += 256)
            {
                WarpEngine::Controls c = gen.controls();
                for (size_t i = 0; i < 256; ++i)
                {
                    const auto in = gen.input();
                    left[i] = in[0];
                    right[i] = in[1];
                }
                wide->process (left.data(), right.data(), wideL.data(), wideR.data(), 256, c);
                baseline->process (left.data(), right.data(), baseL.data(), baseR.data(), 256, c);
                mismatches += std::memcmp (wideL.data(), baseL.data(), 256 * sizeof (float)) != 0
                              || std::memcmp (wideR.data(), baseR.data(), 256 * sizeof (float)) != 0;
            }
            EXPECT_EQ (mismatches, 0);
            EXPECT_TRUE (wide->history() == baseline->history());

            // The per-frame call has code of its own.
            wide->prepare (rate);
            baseline->prepare (rate);
            baseline->useWideVectors (false);
            scenarios::Generator frames (kind, 7);
            long frameMismatches = 0;
            for (long n = 0; n < (long) (0.2 * rate); ++n)
            {
                const auto c = frames.controls();
                const auto in = frames.input();
                const auto w = wide->process (in, c), b = baseline->process (in, c);
                frameMismatches += std::memcmp (w.data(), b.data(), sizeof w) != 0;
            }
            EXPECT_EQ (frameMismatches, 0);
            EXPECT_TRUE (wide->history() == baseline->history());
        }
}
