// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EngineScenarios.h"
#include "PluginProcessor.h"
#include "TestUtils.h"

using vorntest::noise;
using vorntest::plain;

namespace
{
using Set = juce::AudioChannelSet;

// Runs the whole processor on generated audio and checks its bus layouts, meters, MIDI timing, dry
// path and sound. Many tests compare two processors given the same settings and input and
// differing in one respect, such as channel count, one controller message or block length, and
// mostly demand equal samples. That works because the noise comes from fixed seeds. Processing is
// in place, so a test that needs the input later copies it first. Settings and bus layout come
// before prepareToPlay, and blocks follow it.
juce::AudioBuffer<float> stereoNoise (int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (2, samples);
    const auto l = noise (samples, seed);
    const auto r = noise (samples, seed + 7);
    for (int i = 0; i < samples; ++i)
    {
        b.setSample (0, i, l[(size_t) i]);
        b.setSample (1, i, r[(size_t) i]);
    }
    return b;
}

// For blocks without MIDI; the output replaces the contents of b.
void run (VornProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer none;
    p.processBlock (b, none);
}
} // namespace

TEST (Processor, Identity)
{
    VornProcessor p;
    EXPECT_EQ (p.getName(), "VORN XY");
    EXPECT_EQ (p.getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (p.learnTarget.load(), 0);
    EXPECT_EQ (p.lastCcNumber.load(), -1);
    EXPECT_EQ (p.lastCcValue.load(), 0);
    EXPECT_EQ (p.inputLevel.load(), 0.0f);
    EXPECT_EQ (p.outputLevel.load(), 0.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.engine.historySize(), 240008);
}

// Accepted are mono to mono and stereo to stereo only; a disabled side, unequal sides or more than
// two channels are refused.
TEST (Processor, BusLayouts)
{
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    VornProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, MonoFeedsBothEngineInputsAndWritesLeftOnly)
{
    VornProcessor mono, stereo;
    // A new processor is stereo, so the mono one has to change its layout before it is prepared.
    ASSERT_TRUE (mono.setBusesLayout ({ { Set::mono() }, { Set::mono() } }));
    for (auto* p : { &mono, &stereo })
    {
        p->setParameter (ParamId::engage, 1.0f);
        p->setParameter (ParamId::y, 1.0f);
        p->setParameter (ParamId::mode, 3.0f);
        p->prepareToPlay (48000.0, 512);
    }

    for (int block = 0; block < 40; ++block)
    {
        auto s = stereoNoise (512, (std::uint32_t) block + 1);
        // With equal sides, the stereo processor's engine receives what the mono one must feed to
        // both of its inputs.
        s.copyFrom (1, 0, s, 0, 0, 512); // same signal both sides
        juce::AudioBuffer<float> m (1, 512);
        m.copyFrom (0, 0, s, 0, 0, 512);

        run (mono, m);
        run (stereo, s);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (m.getSample (0, i), s.getSample (0, i)) << block << ":" << i;
    }
    // The mono buffer has no place for the engine's right output, yet the meter still takes it
    // into account and so agrees with stereo.
    EXPECT_EQ (mono.outputLevel.load(), stereo.outputLevel.load());
}

// A meter takes the block's largest magnitude at once if that is higher, and otherwise falls to
// 0.85 of its last reading. The fall is per block, whatever the block's length.
TEST (Processor, MetersJumpToPeaksAndDecay)
{
    VornProcessor p;
    p.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    // Negative and in the right channel, so the meter has to use magnitudes and look at both
    // sides.
    b.setSample (1, 10, -0.6f);
    run (p, b);
    EXPECT_FLOAT_EQ (p.inputLevel.load(), 0.6f);
    EXPECT_GT (p.outputLevel.load(), 0.0f);

    const float in0 = p.inputLevel.load(), out0 = p.outputLevel.load();
    b.clear();
    run (p, b);
    EXPECT_EQ (p.inputLevel.load(), in0 * 0.85f);
    EXPECT_EQ (p.outputLevel.load(), out0 * 0.85f);

    // A block without samples still counts as one step of decay: 0.6 * 0.85 * 0.85 is about 0.43.
    juce::AudioBuffer<float> empty (2, 0);
    run (p, empty);
    EXPECT_EQ (p.inputLevel.load(), in0 * 0.85f * 0.85f);

    b.clear();
    b.setSample (0, 3, 0.9f);
    run (p, b);
    EXPECT_FLOAT_EQ (p.inputLevel.load(), 0.9f);

    // An infinite sample is silence to the engine and must not pin the meter.
    b.clear();
    b.setSample (0, 5, std::numeric_limits<float>::infinity());
    b.setSample (1, 6, std::numeric_limits<float>::quiet_NaN());
    run (p, b);
    // Both bad samples count as 0, so this is plain decay from 0.9, to about 0.765.
    EXPECT_EQ (p.inputLevel.load(), 0.9f * 0.85f);
    EXPECT_TRUE (std::isfinite (p.outputLevel.load()));
}

TEST (Processor, MetersFindThePeakAnywhereInTheBlock)
{
    // The meters take several samples at a time: the peak must count in every
    // lane and in the samples left over, and a non-finite sample in any of
    // them must count as silence.
    VornProcessor p;
    p.setParameter (ParamId::y, 1.0f);
    p.prepareToPlay (48000.0, 128);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    // The lengths lie below, on and between multiples of four; 67 leaves three samples over after
    // sixteen groups of four.
    for (int length : { 1, 3, 4, 7, 8, 67 })
        for (int channel : { 0, 1 })
            for (int at = 0; at < length; ++at)
            {
                SCOPED_TRACE (testing::Message() << length << " frames, peak in channel " << channel << " at " << at);
                auto b = stereoNoise (length, (std::uint32_t) (length * 131 + at));
                // Halved so that the -0.75 set next is the largest magnitude in the block, which
                // the exact check on the input meter relies on.
                b.applyGain (0.5f);
                b.setSample (channel, at, -0.75f);
                const float bad[] { nan, inf, -inf };
                // Puts bad values in the other channel at every third sample in step with the
                // peak, skipping the peak's own index. The kind follows from at % 3: with 7 frames
                // and the peak at 1, only sample 4 is hit and gets infinity.
                for (int i = 0; i < length; ++i)
                    if (i != at && i % 3 == at % 3)
                        b.setSample (1 - channel, i, bad[i % 3]);

                // One processor serves all the combinations. Without the reset, a louder block
                // before could leave a decayed reading above this block's output peak.
                p.inputLevel.store (0.0f);
                p.outputLevel.store (0.0f);
                run (p, b);
                EXPECT_EQ (p.inputLevel.load(), 0.75f);

                float outputPeak = 0.0f;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                        outputPeak = std::max (outputPeak, std::abs (b.getSample (ch, i)));
                EXPECT_EQ (p.outputLevel.load(), outputPeak);
            }
}

// With the gate closed the effect adds nothing, whatever the mode, and only the output gain
// applies: -6 dB is a factor of about 0.501.
TEST (Processor, DisengagedOutputIsDryTimesGainWhileRecording)
{
    VornProcessor p;
    p.setParameter (ParamId::output, -6.0f);
    p.setParameter (ParamId::mode, 1.0f);
    p.prepareToPlay (44100.0, 256);
    const float gain = std::pow (10.0f, -6.0f / 20.0f);

    for (int block = 0; block < 20; ++block)
    {
        auto b = stereoNoise (256, (std::uint32_t) block + 3);
        const auto dry = b;
        run (p, b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (b.getSample (ch, i), gain * dry.getSample (ch, i), 1e-6);
    }
    // The history fills even while disengaged, 5120 frames here, so there is recorded sound to
    // work on when the gate opens.
    EXPECT_EQ (p.engine.filled, 20 * 256);
}

TEST (Processor, ControllerActsFromItsSamplePosition)
{
    // Two identical processors; only one receives CC 20 (mapped to y) at
    // sample 10. Samples 0..9 must match exactly, sample 10 on must not.
    VornProcessor a, b;
    for (auto* p : { &a, &b })
    {
        p->setParameter (ParamId::ccY, 20.0f);
        p->setParameter (ParamId::engage, 1.0f);
        p->setParameter (ParamId::y, 1.0f);
        p->prepareToPlay (48000.0, 256);
        // Thirty equal blocks bring both processors to the same state, so any later difference is
        // due to the controller alone.
        for (int block = 0; block < 30; ++block)
        {
            auto buf = stereoNoise (256, (std::uint32_t) block);
            run (*p, buf);
        }
    }

    auto bufA = stereoNoise (256, 99);
    auto bufB = bufA;
    juce::MidiBuffer midiA, midiB;
    midiA.addEvent (juce::MidiMessage::controllerEvent (3, 20, 0), 10);
    a.processBlock (bufA, midiA);
    b.processBlock (bufB, midiB);

    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (bufA.getSample (0, i), bufB.getSample (0, i)) << i;
    // Every sample from 10 on must differ, so the change from y = 1 to y = 0 may not wait for the
    // next block.
    for (int i = 10; i < 256; ++i)
        ASSERT_NE (bufA.getSample (0, i), bufB.getSample (0, i)) << i;
    EXPECT_EQ (plain (a, ParamId::y), 0.0f);
    // The processor empties the buffer it is given, in line with producing no MIDI of its own.
    EXPECT_TRUE (midiA.isEmpty());
}

// A host that times its parameter changes (VST3) has each act at its frame:
// the output matches an untouched twin up to the frame and differs from it on;
// several changes of one parameter take turns; a change at the block's length
// is left for the caller, which applies it before the next block.
TEST (Processor, TimedParameterChangesActAtTheirFrames)
{
    VornProcessor a, b;
    for (auto* p : { &a, &b })
    {
        p->setParameter (ParamId::y, 1.0f);
        p->setParameter (ParamId::mix, 1.0f);
        p->prepareToPlay (48000.0, 256);
        for (int block = 0; block < 30; ++block)
        {
            auto buf = stereoNoise (256, (std::uint32_t) block);
            run (*p, buf);
        }
    }

    auto* engage = a.parameters.getParameter (ParamId::engage);
    auto* x = a.parameters.getParameter (ParamId::x);
    vorntest::ScriptedChanges changes { { 0, x, 0.5f }, { 100, engage, 1.0f }, { 100, x, 0.2f }, { 173, x, 0.8f }, { 255, x, 0.3f }, { 256, engage, 0.0f } };

    auto bufA = stereoNoise (256, 99);
    auto bufB = bufA;
    juce::MidiBuffer midiA, midiB;
    a.processBlockWithTimedChanges (bufA, midiA, changes);
    b.processBlock (bufB, midiB);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (bufA.getSample (0, i), bufB.getSample (0, i)) << i;
    for (int i = 100; i < 256; ++i)
        ASSERT_NE (bufA.getSample (0, i), bufB.getSample (0, i)) << i;

    EXPECT_EQ (changes.next, 5) << "the change at the block's length is the caller's";
    EXPECT_EQ (changes.applied[2], 100);
    EXPECT_EQ (changes.applied[3], 173);
    EXPECT_EQ (changes.applied[4], 255);
    EXPECT_FLOAT_EQ (plain (a, ParamId::x), 0.3f);
    EXPECT_EQ (plain (a, ParamId::engage), 1.0f);

    // While the host bypasses the plug-in the effect runs on, its changes on time too.
    vorntest::ScriptedChanges bypassed { { 50, x, 0.9f }, { 200, x, 0.1f } };
    a.processBlockBypassedWithTimedChanges (bufA, midiA, bypassed);
    EXPECT_EQ (bypassed.next, 2);
    EXPECT_EQ (bypassed.applied[0], 50);
    EXPECT_EQ (bypassed.applied[1], 200);
}

// The valid positions of a 64-sample block are 0 to 63. Later messages are dropped, not kept for
// the next block: they neither move x nor show as the last controller.
TEST (Processor, MessageAtBlockLengthIsNeverHandled)
{
    VornProcessor p;
    p.setParameter (ParamId::ccX, 5.0f);
    p.prepareToPlay (48000.0, 64);
    auto b = stereoNoise (64, 4);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 5, 127), 64);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 5, 127), 500);
    p.processBlock (b, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (plain (p, ParamId::x), 0.5f);
    EXPECT_EQ (p.lastCcNumber.load(), -1);

    // Negative positions are handled before the first sample.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 5, 0), -4);
    // The emptied buffer is used again, so it holds only the message at -4, whose value 0 takes x
    // from 0.5 to 0.
    p.processBlock (b, midi);
    EXPECT_EQ (plain (p, ParamId::x), 0.0f);
}

namespace
{
// A prepared processor at 48 kHz with the touch gate open and the wet signal alone.
struct WetOnly
{
    // Sets parameters only. A test adds its own settings and calls prepareToPlay with rate and a
    // block size of 256 before the first play.
    explicit WetOnly (int mode)
    {
        p.setParameter (ParamId::engage, 1.0f);
        p.setParameter (ParamId::y, 1.0f);
        p.setParameter (ParamId::mix, 1.0f);
        p.setParameter (ParamId::mode, (float) mode);
    }

    // Runs seconds of audio in 256-sample blocks; source gives the input at a
    // sample index, and each output block goes to listen with its first index.
    template <typename Source, typename Listen>
    void play (double seconds, Source&& source, Listen&& listen)
    {
        juce::AudioBuffer<float> b (2, 256);
        // The end is fixed once, from the position reached so far, and the last block is always a
        // full one: 0.25 s is 12000 samples, which takes 47 blocks or 12032 samples.
        for (const long end = position + (long) (seconds * rate); position < end; position += 256)
        {
            for (int i = 0; i < 256; ++i)
                b.setSample (0, i, source (position + i));
            b.copyFrom (1, 0, b, 0, 0, 256);
            run (p, b);
            listen (b, position);
        }
    }

    static constexpr double rate = 48000.0;
    VornProcessor p;
    // Carries on from one play call to the next, so a source computed from the sample index has no
    // jump between calls.
    long position = 0;
};
} // namespace

// Dragging across the middle of the pad, where the tape speed passes real time,
// is as smooth as a drag that stays on one side: the largest sample-to-sample
// step of a 220 Hz tone through Tape Warp and Chaos, with X flipping between
// two values every quarter second.
TEST (Processor, CrossingMiddleOfPadDoesNotClick)
{
    // Builds a new processor for each pair of X values, so the measurements do not affect one
    // another.
    const auto largestStep = [] (int mode, float x0, float x1) {
        WetOnly w (mode);
        // Feedback and dirt at 0 and tone at 1 keep those stages from adding to or softening the
        // steps being measured.
        w.p.setParameter (ParamId::feedback, 0.0f);
        w.p.setParameter (ParamId::dirt, 0.0f);
        w.p.setParameter (ParamId::tone, 1.0f);
        w.p.setParameter (ParamId::x, x0);
        w.p.prepareToPlay (WetOnly::rate, 256);
        // The phase depends on the absolute sample index, so the tone itself is smooth throughout.
        // Its own largest step is about 0.3 * 2 * pi * 220 / 48000 = 0.0086.
        const auto tone = [] (long n) { return 0.3f * (float) std::sin (6.283185307179586 * 220.0 * (double) n / WetOnly::rate); };
        float largest = 0.0f, previous = 0.0f;
        const auto steps = [&] (const juce::AudioBuffer<float>& b, long first) {
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                // The first second only fills the history and is not measured, but previous is
                // kept up to date, so the first step that counts has a true predecessor.
                if (first >= (long) WetOnly::rate)
                    largest = std::max (largest, std::abs (b.getSample (0, i) - previous));
                previous = b.getSample (0, i);
            }
        };
        w.play (1.0, tone, steps);
        // Two seconds in all: even flips go to x1 and odd ones back to x0, which tests each
        // direction four times.
        for (int flip = 0; flip < 8; ++flip)
        {
            w.p.setParameter (ParamId::x, flip % 2 == 0 ? x1 : x0);
            w.play (0.25, tone, steps);
        }
        return largest;
    };

    for (int mode : { 0, 3 })
    {
        // Both reference drags cover 0.2 of the pad, as the crossing does. The larger one is taken
        // because the size of a normal step can depend on the side.
        const float oneSide = std::max (largestStep (mode, 0.2f, 0.4f), largestStep (mode, 0.6f, 0.8f));
        EXPECT_LE (largestStep (mode, 0.4f, 0.6f), 1.5f * oneSide) << "mode " << mode;
    }
}

// At the strongest feedback and drive the loop may sustain itself after the
// guitar stops, but it carries no DC: 13 s after a plucked note, the output's
// mean over a second stays near zero in every mode.
TEST (Processor, SelfSustainingLoopCarriesNoDc)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        WetOnly w (mode);
        w.p.setParameter (ParamId::feedback, 0.88f);
        w.p.setParameter (ParamId::dirt, 1.0f);
        w.p.setParameter (ParamId::x, 0.3f);
        w.p.prepareToPlay (WetOnly::rate, 256);

        // Three partials of 110 Hz under a decay that has fallen to about 0.05 after a second,
        // then exact silence, so later output comes from the loop alone.
        const auto pluck = [] (long n) {
            const double t = (double) n / WetOnly::rate;
            if (t >= 1.0)
                return 0.0f;
            const double w0 = 6.283185307179586 * 110.0 * t;
            return (float) (0.5 * std::exp (-3.0 * t) * (std::sin (w0) + 0.5 * std::sin (2.0 * w0 + 1.0) + 0.3 * std::sin (3.0 * w0 + 2.0)));
        };
        double sum = 0.0;
        long count = 0;
        w.play (15.0, pluck, [&] (const juce::AudioBuffer<float>& b, long first) {
            // Sample 672000 is the start of block 2625, so averaging begins exactly at 14 s and
            // covers the blocks that remain.
            if (first < (long) (14.0 * WetOnly::rate))
                return;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    sum += b.getSample (ch, i);
            count += 2 * b.getNumSamples();
        });
        // The mean is taken over both channels together; a loop that is still sounding passes as
        // long as it swings evenly around zero.
        EXPECT_LT (std::abs (sum / (double) count), 0.03) << "mode " << mode;
    }
}

// processBlock hands the engine runs between MIDI positions; the result must be
// that of handling each message before its sample and processing frame by
// frame, which one-sample blocks do. A block longer than the prepared size
// (in pieces on a mono bus), messages at the start, next to each other, at the
// last sample, at the block's length and at a negative position.
TEST (Processor, ProcessBlockMatchesOneSampleBlocks)
{
    constexpr int samples = 1000;
    // The last position equals the block's length, so neither processor may act on it.
    const int positions[] { -3, 0, 5, 6, 300, 301, 512, 999, 1000 };

    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        VornProcessor whole, single;
        for (auto* p : { &whole, &single })
        {
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            ASSERT_TRUE (p->setBusesLayout ({ { set }, { set } }));
            p->setParameter (ParamId::ccX, 20.0f);
            p->setParameter (ParamId::ccY, 21.0f);
            p->setParameter (ParamId::engage, 1.0f);
            p->setParameter (ParamId::mode, 1.0f);
            p->prepareToPlay (44100.0, 256);
        }

        scenarios::Random rng (3);
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, 0.7f * rng.bipolar());
        // Starts as a copy of the input and is overwritten by the one-sample results, each index
        // being read before it is replaced.
        auto expected = buffer;

        juce::MidiBuffer midi;
        std::vector<std::pair<int, juce::MidiMessage>> messages;
        for (int k = 0; k < (int) std::size (positions); ++k)
        {
            // Controllers 20 and 21 take turns, so x and y both move; the values run 0, 37, 74,
            // 111, then wrap to 20 and so on.
            const auto m = juce::MidiMessage::controllerEvent (1, 20 + (k & 1), (k * 37) % 128);
            midi.addEvent (m, positions[k]);
            messages.emplace_back (positions[k], m);
        }
        whole.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());

        float inputPeak = 0.0f, outputPeak = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            juce::MidiBuffer one;
            // Sample 0 collects the messages at -3 and 0, and each later sample just those at its
            // own position. The one at 1000 is never picked.
            for (const auto& [position, m] : messages)
                if (position <= i && (i == 0 || position > i - 1))
                    one.addEvent (m, 0);
            juce::AudioBuffer<float> frame (channels, 1);
            for (int ch = 0; ch < channels; ++ch)
            {
                frame.setSample (ch, 0, expected.getSample (ch, i));
                inputPeak = std::max (inputPeak, std::abs (expected.getSample (ch, i)));
            }
            single.processBlock (frame, one);
            for (int ch = 0; ch < channels; ++ch)
            {
                expected.setSample (ch, i, frame.getSample (ch, 0));
                outputPeak = std::max (outputPeak, std::abs (frame.getSample (ch, 0)));
            }
        }

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
        // Both meters start at 0, so after a single call the reading is the plain peak with no
        // decay in it.
        EXPECT_EQ (whole.inputLevel.load(), inputPeak);
        if (channels == 2)
            EXPECT_EQ (whole.outputLevel.load(), outputPeak);
        else
            EXPECT_GE (whole.outputLevel.load(), outputPeak); // the unstored right output counts too
        // Parameter 0 is x. Its last valid message is the one at 512 with value 94; acting on the
        // one at 1000 would leave 40 / 127 instead.
        EXPECT_EQ (whole.getParameters()[0]->getValue(), single.getParameters()[0]->getValue());
    }
}
