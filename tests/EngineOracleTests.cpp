// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The product engine against the literal reference model, sample by sample,
// over automated scenarios at several sample rates.
#include <gtest/gtest.h>

#include "EngineScenarios.h"
#include "ReferenceWarpEngine.h"
#include "WarpEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace
{
constexpr double tolerance = 1.0e-5;

struct Comparison
{
    long samples = 0;
    long beyond = 0;         // samples further than the tolerance from the reference
    long clustered = 0;      // of those, ones next to another such sample on the same channel
    long identical = 0;      // samples equal to the reference bit for bit
    double maxInside = 0.0;  // largest difference among the samples within tolerance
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
    EXPECT_EQ (e.product->historySize, e.reference->historySize);
    return r;
}

class EngineOracle : public ::testing::TestWithParam<double> {};

// Runs past the history's length at the lowest rate, so the ring wraps there.
double secondsFor (double rate) { return rate < 30000.0 ? 6.0 : 1.5; }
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

// A host that skips prepareToPlay: both engines hand back the cleaned dry input.
TEST (EngineOracle, UnpreparedEngineReturnsCleanedInput)
{
    WarpEngine product;
    ReferenceWarpEngine reference;
    const float inf = std::numeric_limits<float>::infinity();
    for (auto in : { std::array<float, 2> { 0.25f, -0.5f }, std::array<float, 2> { inf, 9.0f },
                     std::array<float, 2> { std::nanf (""), -7.0f } })
    {
        const auto a = product.process (in, {});
        const auto b = reference.process (in, {});
        EXPECT_EQ (a, b);
    }
    EXPECT_EQ (product.process ({ 0.25f, 9.0f }, {}), (std::array<float, 2> { 0.25f, 4.0f }));
}
