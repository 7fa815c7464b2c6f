// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Call orders and inputs that real hosts produce, through the processor's own
// calls: processing before preparing, sample-rate changes, block sizes other
// than the prepared one, empty buffers, mono, and samples or parameter values
// that are not finite numbers.

#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

float sine (long long n, double rate) { return 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) n / rate); }

/** Feeds a continuous sine in blocks of the given sizes and records every
    output sample of both channels, checking each one on the way. */
struct Runner
{
    Runner (VornProcessor& p, double sampleRate) : processor (p), rate (sampleRate) {}

    VornProcessor& processor;
    double rate;
    long long position = 0;
    std::vector<float> left, right;

    void block (int channels, int samples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int i = 0; i < samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, sine (position + i, rate));
        position += samples;

        processor.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());

        for (int i = 0; i < samples; ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                const float v = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f) << "sample " << i << " channel " << ch << ": " << v;
            }
            left.push_back (buffer.getSample (0, i));
            right.push_back (buffer.getSample (channels > 1 ? 1 : 0, i));
        }
    }

    void run (int channels, int blockSize, int total)
    {
        for (int done = 0; done < total; done += blockSize)
            block (channels, std::min (blockSize, total - done));
    }
};

/** A setting where the wet signal is loud, so a fault in the warp path shows. */
void engageWet (VornProcessor& p, int presetIndex = 2)
{
    p.preset (presetIndex);
    p.setParameter (ParamId::engage, 1.0f);
    p.setParameter (ParamId::feedback, 0.88f);
}

double rms (const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, v.size() - from));
}

/** With the gate closed at 0 dB the output is the dry input exactly, once the
    gate's smoothing has died away: the sign that the processor works normally. */
void expectDryAfterSettling (VornProcessor& p, double rate, int channels = 2)
{
    p.setParameter (ParamId::engage, 0.0f);
    p.setParameter (ParamId::output, 0.0f);
    Runner r { p, rate };
    r.run (channels, 256, (int) (0.3 * rate));
    const auto n = r.left.size();
    for (size_t i = n - 256; i < n; ++i)
        ASSERT_NEAR (r.left[i], sine ((long long) i, rate), 1.0e-4f) << "sample " << i;
}
} // namespace

TEST (Robustness, ProcessingBeforePrepareIsHarmless)
{
    VornProcessor p;
    engageWet (p);
    p.setParameter (ParamId::ccX, 20);

    Runner r { p, 48000.0 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 5);
    r.block (2, 512, midi);

    // Nothing recorded yet: the dry signal passes, and MIDI is still applied.
    for (size_t i = 0; i < r.left.size(); ++i)
        ASSERT_TRUE (r.left[i] == sine ((long long) i, 48000.0) && r.right[i] == r.left[i]) << "sample " << i;
    EXPECT_EQ (p.parameters.getRawParameterValue (ParamId::x)->load(), 1.0f);

    p.prepareToPlay (48000.0, 512);
    Runner after { p, 48000.0 };
    after.run (2, 512, 24000);
    EXPECT_GT (rms (after.left, 4800), 0.01);
    expectDryAfterSettling (p, 48000.0);
}

TEST (Robustness, SampleRateChangesUpAndDownRestartTheHistory)
{
    VornProcessor p;
    engageWet (p);

    for (double rate : { 8000.0, 44100.0, 96000.0, 384000.0, 96000.0, 44100.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.engine.historySize(), (int) std::ceil (5.0 * rate) + 8);
        EXPECT_EQ (p.engine.filled, 0);

        Runner r { p, rate };
        r.run (2, 512, (int) (0.25 * rate));
        if (HasFatalFailure())
            return;
        EXPECT_GT (rms (r.left, r.left.size() / 2), 0.01);
    }

    expectDryAfterSettling (p, 8000.0);
}

TEST (Robustness, BlockSizeDoesNotChangeTheSound)
{
    // Every frame is processed on its own, so with no control changes the
    // output must be the same sample for sample however the host slices it.
    const double rate = 48000.0;
    const int total = 3 * 8192;

    auto render = [&] (int blockSize) {
        VornProcessor p;
        engageWet (p);
        p.prepareToPlay (rate, 512);
        Runner r { p, rate };
        r.run (2, blockSize, total);
        return r.left;
    };

    const auto reference = render (512);
    EXPECT_GT (rms (reference, 4096), 0.01);

    for (int blockSize : { 1, 3, 64, 4096, 8192 })
    {
        SCOPED_TRACE (blockSize);
        const auto out = render (blockSize);
        ASSERT_EQ (out.size(), reference.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << "sample " << i;
    }
}

TEST (Robustness, EmptyBuffersDropTheirMidiAndKeepTheProcessorWorking)
{
    VornProcessor p;
    p.prepareToPlay (48000.0, 512);
    Runner loud { p, 48000.0 };
    loud.run (2, 512, 512);
    const float inputMeter = p.inputLevel.load();
    ASSERT_GT (inputMeter, 0.4f);

    p.learnTarget.store (LearnTarget::x);
    auto learnMessage = [] {
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::controllerEvent (1, 30, 64), 0);
        return m;
    };

    // No channels: MIDI is discarded unread and the meters stay.
    {
        juce::AudioBuffer<float> none (0, 512);
        auto midi = learnMessage();
        p.processBlock (none, midi);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p.learnTarget.load(), LearnTarget::x);
        EXPECT_EQ (p.lastCcNumber.load(), -1);
        EXPECT_EQ (p.inputLevel.load(), inputMeter);
    }

    // Channels but no samples: the message sits at the block length, so it is
    // dropped too; the meters decay once.
    {
        juce::AudioBuffer<float> empty (2, 0);
        auto midi = learnMessage();
        p.processBlock (empty, midi);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p.learnTarget.load(), LearnTarget::x);
        EXPECT_EQ (p.inputLevel.load(), inputMeter * 0.85f);
    }

    expectDryAfterSettling (p, 48000.0);
}

TEST (Robustness, MonoSoundsLikeTheLeftOfStereo)
{
    const double rate = 44100.0;

    auto render = [&] (const juce::AudioChannelSet& set, int blockSize) {
        VornProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (p.setBusesLayout (layout));
        engageWet (p, 3);
        p.prepareToPlay (rate, blockSize);
        Runner r { p, rate };
        r.run (set.size(), blockSize, 22050);
        return r.left;
    };

    const auto mono = render (juce::AudioChannelSet::mono(), 512);
    const auto stereo = render (juce::AudioChannelSet::stereo(), 512);
    EXPECT_GT (rms (mono, 4096), 0.01);
    EXPECT_EQ (mono, stereo);

    // Blocks longer than the mono scratch (4096 frames) go through it in pieces.
    EXPECT_EQ (render (juce::AudioChannelSet::mono(), 10000), stereo);
}

TEST (Robustness, NonFiniteParameterValuesFromTheHostDoNotPoisonTheEngine)
{
    // A host can hand setValue any float. The parameter objects keep a NaN as
    // it is, so it must stop before the engine's smoothing, which would carry
    // it forever and leave the processor broken until the next prepare.
    const double rate = 48000.0;

    for (const char* id : ParamId::all)
        for (float bad : { notANumber, infinity, -infinity })
        {
            SCOPED_TRACE (testing::Message() << id << " = " << bad);
            VornProcessor p;
            p.prepareToPlay (rate, 512);
            p.setParameter (ParamId::ccX, 20);
            p.setParameter (ParamId::ccTouch, 188);
            p.setParameter (ParamId::engage, 1.0f);
            p.parameters.getParameter (id)->setValueNotifyingHost (bad);

            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 64), 10);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 20);
            Runner r { p, rate };
            r.block (2, 512, midi);
            r.run (2, 512, 4096);
            if (HasFatalFailure())
                return;

            for (auto* param : p.getParameters())
                param->setValueNotifyingHost (param->getDefaultValue());
            expectDryAfterSettling (p, rate);

            // The warp path works again: with the gate open the output is
            // more than the dry share of the input.
            p.setParameter (ParamId::engage, 1.0f);
            Runner wet { p, rate };
            wet.run (2, 512, 24000);
            float difference = 0.0f;
            for (size_t i = wet.left.size() - 512; i < wet.left.size(); ++i)
                difference = std::max (difference, std::abs (wet.left[i] - (1.0f - 0.75f * 0.75f) * sine ((long long) i, rate)));
            EXPECT_GT (difference, 0.01f);
        }
}

TEST (Robustness, NonFiniteInputIsSilenceAndOrdinaryAudioRecovers)
{
    const double rate = 48000.0;

    // Reference: the same run with silence where the bad samples were.
    auto render = [&] (float bad, bool whole) {
        VornProcessor p;
        engageWet (p);
        p.prepareToPlay (rate, 512);
        Runner r { p, rate };
        r.run (2, 512, 4096);

        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, whole || i % 7 == 0 ? bad : 0.0f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            EXPECT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::abs (buffer.getSample (0, i)) <= 4.0f);
            r.left.push_back (buffer.getSample (0, i));
        }
        EXPECT_TRUE (std::isfinite (p.inputLevel.load()));
        EXPECT_TRUE (std::isfinite (p.outputLevel.load()));

        r.run (2, 512, 24000);
        for (float h : p.engine.history())
            EXPECT_TRUE (std::isfinite (h));
        expectDryAfterSettling (p, rate);
        return r.left;
    };

    const auto reference = render (0.0f, true);

    for (float bad : { notANumber, infinity, -infinity })
        for (bool whole : { true, false })
        {
            SCOPED_TRACE (testing::Message() << bad << (whole ? " whole block" : " sprinkled"));
            EXPECT_EQ (render (bad, whole), reference);
        }

    // Huge finite values are limited rather than silenced; they must not stick.
    for (float bad : { 1.0e30f, -3.0e38f, 1.0e-42f })
    {
        SCOPED_TRACE (bad);
        render (bad, true);
    }
}
