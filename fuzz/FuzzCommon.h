// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the fuzz targets: a byte reader that never runs out, and the
// checks that say the processor survived whatever it was fed.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz
{
/** Reads the input front to back, so seed files can be written by hand;
    past the end every read gives zero. */
struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool empty() const { return pos >= size; }

    std::uint8_t u8() { return empty() ? 0 : data[pos++]; }

    std::uint16_t u16()
    {
        const auto lo = u8();
        return (std::uint16_t) (lo | (u8() << 8));
    }

    std::uint32_t u32()
    {
        const std::uint32_t lo = u16();
        return lo | ((std::uint32_t) u16() << 16);
    }

    /** Any bit pattern, NaN and infinities included. */
    float anyFloat()
    {
        const auto bits = u32();
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }

    /** The next n bytes (fewer at the end). */
    const std::uint8_t* take (std::size_t n, std::size_t& got)
    {
        got = std::min (n, size - std::min (pos, size));
        const auto* p = data + std::min (pos, size);
        pos += got;
        return p;
    }
};

[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void check (bool ok, const char* what)
{
    if (! ok)
        fail (what);
}

/** Host output must always be finite and inside the limiter's +-4. */
inline void checkOutput (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (ch, i);
            check (std::isfinite (v) && std::abs (v) <= 4.0f, "output sample not finite or beyond +-4");
        }
}

inline void fillSine (juce::AudioBuffer<float>& buffer, double sampleRate, int& phase)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
    {
        const float v = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * phase / sampleRate);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, v);
    }
}

/** After any input the processor must work normally again: with every
    parameter back at its default (gate closed, 0 dB) and a moment to settle,
    ordinary audio comes out as the dry signal. A control value that poisoned
    the engine's smoothing or history would show here. */
inline void checkRecovers (VornProcessor& processor, double sampleRate)
{
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());
    processor.learnTarget.store (LearnTarget::none);

    const int blockSize = 256;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::AudioBuffer<float> input (2, blockSize);
    juce::MidiBuffer midi;
    int phase = 0;

    // About 17 smoothing time constants: what is left of the gate is below 1e-7.
    const int blocks = (int) std::ceil (0.3 * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        fillSine (input, sampleRate, phase);
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        checkOutput (buffer);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            check (std::abs (buffer.getSample (ch, i) - input.getSample (ch, i)) < 1.0e-3f,
                   "processor does not return to the dry signal after settling at defaults");

    // And the warp path still sounds once the gate opens: with a working
    // engine the output is more than the dry share (1 - y * mix) of the input.
    auto* engage = processor.parameters.getParameter (ParamId::engage);
    engage->setValueNotifyingHost (1.0f);
    const float dryShare = 1.0f - 0.75f * 0.75f;
    float wet = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        fillSine (input, sampleRate, phase);
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        checkOutput (buffer);
        if (b == blocks - 1)
            for (int i = 0; i < blockSize; ++i)
                wet = std::max (wet, std::abs (buffer.getSample (0, i) - dryShare * input.getSample (0, i)));
    }
    check (wet > 0.01f, "the warp path stays silent after the input: the engine was poisoned");
}

inline void initialiseFramework()
{
    // The parameter tree starts a timer; that needs a message manager, though
    // nothing here runs its loop.
    juce::MessageManager::getInstance();
}
} // namespace fuzz
