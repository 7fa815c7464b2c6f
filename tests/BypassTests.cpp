// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Host bypass through the processor's own calls (the wrappers call
// processBlockBypassed while the host bypasses the plug-in): a crossfade, and
// the effect running on underneath.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "TestUtils.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

void setUp (VornProcessor& p)
{
    // Tape at a lower speed: the effect is far from the dry input.
    p.setParameter (ParamId::x, 0.3f);
    p.setParameter (ParamId::y, 1.0f);
    p.setParameter (ParamId::engage, 1.0f);
    p.prepareToPlay (rate, block);
}

/** Runs `blocks` blocks of a 0.1 sine at 1 kHz, bypassed where `bypassed`
    says; returns the left output. */
std::vector<float> run (VornProcessor& p, int blocks, const std::function<bool (int)>& bypassed)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * block + i) / rate));
        if (bypassed (b))
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

float largestStep (const std::vector<float>& v, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        largest = std::max (largest, std::abs (v[i] - v[i - 1]));
    return largest;
}
} // namespace

TEST (Bypass, EachSwitchIsACrossfadeNoLargerThanTheSignalsOwnSteps)
{
    VornProcessor p;
    setUp (p);
    // Engaged, bypassed from block 100, engaged again from block 200.
    const auto out = run (p, 300, [] (int b) { return b >= 100 && b < 200; });
    const size_t off = 100 * block, on = 200 * block;

    // Steady steps of the effect and of the dry sine, away from the switches.
    const float steady = std::max ({ largestStep (out, 40 * block, off - 2 * block), largestStep (out, off + 20 * block, on),
                                     largestStep (out, on + 20 * block, out.size()) });
    EXPECT_GT (steady, 0.01f);
    EXPECT_LE (largestStep (out, off - 2, off + 2 * block), steady) << "switching bypass on";
    EXPECT_LE (largestStep (out, on - 2, on + 2 * block), steady) << "switching bypass off";

    // Bypassed once the fade is over: the dry input exactly.
    for (size_t i = off + 480; i < on; ++i)
        ASSERT_EQ (out[i], 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / rate)) << i;
}

TEST (Bypass, TheEffectRunsOnUnderneathSoThatItComesBackLive)
{
    // After a bypass the output is what it would have been had the effect
    // never been bypassed, once the 10 ms fade back is over.
    VornProcessor bypassed, engaged;
    setUp (bypassed);
    setUp (engaged);
    const auto a = run (bypassed, 200, [] (int b) { return b >= 20 && b < 120; });
    const auto b = run (engaged, 200, [] (int) { return false; });
    for (size_t i = 120 * block + 480; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
    float apart = 0.0f;
    for (size_t i = 50 * block; i < 100 * block; ++i)
        apart = std::max (apart, std::abs (a[i] - b[i]));
    EXPECT_GT (apart, 0.01f) << "bypassed, the output was not the dry input";
}
