// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// processBlock must neither allocate nor free once it has run its first block:
// an allocation on the audio thread can block on the allocator's lock and drop
// out under load. This executable replaces the global operator new/delete and
// the C allocator (forwarding to glibc's own) and counts the calls made on the
// audio thread while it is inside processBlock.

#include "Headless.h"
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "TestUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "CountingAllocator.h"

namespace
{
struct Armed
{
    Armed() { armed = true; }
    ~Armed() { armed = false; }
};

struct Counts
{
    int allocations, frees;
};

template <typename Fn>
Counts countDuring (Fn&& fn)
{
    allocations = 0;
    frees = 0;
    {
        Armed a;
        fn();
    }
    return { allocations.load(), frees.load() };
}
} // namespace

TEST (Allocation, TheCounterSeesAllocations)
{
    // Without this a broken hook would make the real test pass for nothing.
    const auto c = countDuring ([] {
        delete new int (1);
        std::free (std::malloc (16));
        juce::HeapBlock<float> block (64);
        juce::String text ("a string long enough to need the heap");
        text += " and more";
    });
    EXPECT_GE (c.allocations, 4);
    EXPECT_GE (c.frees, 4);
}

namespace
{
/** A playing transport whose position the test moves. */
struct Transport : juce::AudioPlayHead
{
    double ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (128.0);
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        return info;
    }
};
} // namespace

TEST (Allocation, ProcessBlockNeitherAllocatesNorFreesAfterTheFirstBlock)
{
    VornProcessor p;
    Transport transport; // synced segments split the runs too
    p.setPlayHead (&transport);
    p.setParameter (ParamId::sync, 1.0f);
    p.setParameter (ParamId::division, 0.0f);
    p.prepareToPlay (48000.0, 512);
    p.setParameter (ParamId::ccX, 20);
    p.setParameter (ParamId::ccY, 21);
    p.setParameter (ParamId::ccTouch, 128 + 60);
    p.setParameter (ParamId::y, 1.0f);

    // The stage controls: a tap, next preset, and a user preset that program
    // changes reach (its sound comes from the table, never the file).
    const auto data = vorntest::freshTempFolder ("vorn-xy-alloc");
    data.getChildFile ("VORN XY/Presets").createDirectory();
    data.getChildFile ("VORN XY/Presets/Mine.preset")
        .replaceWithText ("vorn-xy-preset = 1\nx = 0.3\ny = 1\nwindow = 90\nfeedback = 0.1\ndirt = 0\ntone = 1\nmix = 1\nmode = 2\n");
    setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    p.refreshUserPresets();
    keepTestsOffUserPresets();
    data.deleteRecursively();
    ASSERT_EQ (p.userPresets().size(), 1u);
    p.tapCode.store (30);
    p.nextPresetCode.store (128 + 62);

    juce::AudioBuffer<float> buffer (2, 8192);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    auto fill = [&] (int block, int samples) {
        buffer.setSize (2, samples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin ((float) (block * samples + i) * 0.05f));

        midi.clear();
        const auto sysex = juce::MidiMessage::createSysExMessage ("\x7e\x7f\x09\x01", 4);
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + block % 16, 20, block % 128), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, (block * 5) % 128), samples / 3);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), samples / 2);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), samples - 1);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, block * 64 % 16384), samples / 4);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 99, 1), samples / 5);
        midi.addEvent (sysex, samples / 6);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 22, 1), samples); // at the block length: dropped

        // A MIDI clock with Start, Stop and Continue, taps and preset changes.
        for (int at = 0; at < samples; at += 997)
            midi.addEvent (juce::MidiMessage::midiClock(), at);
        if (block % 60 == 5)
            midi.addEvent (juce::MidiMessage::midiStart(), samples / 7);
        if (block % 60 == 40)
            midi.addEvent (juce::MidiMessage::midiStop(), samples / 7);
        if (block % 60 == 45)
            midi.addEvent (juce::MidiMessage::songPositionPointer (block), samples / 7);
        if (block % 60 == 50)
            midi.addEvent (juce::MidiMessage::midiContinue(), samples / 7);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 30, 127), samples / 8);
        if (block % 9 == 0)
            midi.addEvent (juce::MidiMessage::programChange (1 + block % 16, block % 7), samples / 9);
        if (block % 13 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (2, 62, (juce::uint8) 90), samples / 10);
    };

    // The first block may set things up; from then on nothing may allocate.
    fill (0, 512);
    p.processBlock (buffer, midi);

    const int sizes[] { 512, 1, 3, 64, 4096, 8192, 256 };
    int totalAllocations = 0, totalFrees = 0;

    for (int block = 1; block <= 300; ++block)
    {
        // Host-side changes between blocks, as automation and the editor make them.
        if (block % 10 == 0)
            p.preset (block / 10);
        if (block % 25 == 0)
            p.learnTarget.store (1 + block / 25 % 3);
        if (block % 100 == 0)
            p.learnTarget.store (LearnTarget::previousPreset);
        p.parameters.getParameter (ParamId::mode)->setValueNotifyingHost ((float) (block % 4) / 3.0f);
        p.parameters.getParameter (ParamId::window)->setValueNotifyingHost ((float) (block % 7) / 6.0f);

        const int samples = sizes[(size_t) block % std::size (sizes)];
        fill (block, samples);
        transport.ppq = block % 50 == 0 ? 0.0 : transport.ppq + samples * 128.0 / (60.0 * 48000.0);
        if (block % 40 == 0)
            p.setParameter (ParamId::sync, (float) (block / 40 % 2));

        // The host's bypass switches on and off, fading each way.
        const bool bypassed = block % 9 < 3;
        const auto c = countDuring ([&] { bypassed ? p.processBlockBypassed (buffer, midi) : p.processBlock (buffer, midi); });
        totalAllocations += c.allocations;
        totalFrees += c.frees;
        EXPECT_EQ (c.allocations, 0) << "block " << block << " of " << samples << " samples";
        EXPECT_EQ (c.frees, 0) << "block " << block << " of " << samples << " samples";
    }

    EXPECT_EQ (totalAllocations, 0);
    EXPECT_EQ (totalFrees, 0);
    // The paths above were taken.
    EXPECT_GT (p.tappedTempo.load(), 0.0);
    EXPECT_GE (p.currentPreset.load(), 0);

    // Mono and channel-less blocks go through other branches.
    juce::AudioBuffer<float> mono (1, 256), none (0, 256);
    mono.clear();
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 7), 3);
    auto c = countDuring ([&] { p.processBlock (mono, midi); });
    EXPECT_EQ (c.allocations + c.frees, 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 7), 3);
    c = countDuring ([&] { p.processBlock (none, midi); });
    EXPECT_EQ (c.allocations + c.frees, 0);
    c = countDuring ([&] { p.processBlockBypassed (mono, midi); });
    EXPECT_EQ (c.allocations + c.frees, 0);
}

// The host's timed parameter changes split the runs inside the block.
TEST (Allocation, TimedParameterChangesNeitherAllocateNorFree)
{
    VornProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto* engage = p.parameters.getParameter (ParamId::engage);
    auto* x = p.parameters.getParameter (ParamId::x);
    auto* mode = p.parameters.getParameter (ParamId::mode);
    auto* sync = p.parameters.getParameter (ParamId::sync);

    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin ((float) (block * 512 + i) * 0.05f));
        vorntest::ScriptedChanges changes { { 0, sync, (float) (block % 2) },
                                            { 7 + block, engage, (float) (block % 3 != 0) },
                                            { 200, x, (float) block / 40.0f },
                                            { 201, mode, (float) (block % 4) / 3.0f },
                                            { 511, x, 0.5f },
                                            { 512, engage, 0.0f } };
        const auto c = countDuring ([&] { p.processBlockWithTimedChanges (buffer, midi, changes); });
        if (block > 0)
        {
            EXPECT_EQ (c.allocations, 0) << "block " << block;
            EXPECT_EQ (c.frees, 0) << "block " << block;
        }
    }
}

int main (int argc, char** argv)
{
    keepTestsOffAnyDisplay();
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

TEST (Allocation, PrepareReservesNothingThatGrowsWithTheMaximumBlock)
{
    // A host may announce a huge maximum block. The mono bus's scratch for
    // its right channel was sized by it: 256 MB for 2^26 frames, which a
    // stereo bus never touches. The buffers prepared for the block stay
    // within a fixed bound: longer blocks go through the mono scratch in
    // pieces and switch the host's bypass without a fade.
    const auto bytesToPrepare = [] (int maximumBlock) {
        VornProcessor p;
        allocatedBytes = 0;
        countDuring ([&] { p.prepareToPlay (48000.0, maximumBlock); });
        return allocatedBytes.load();
    };
    const auto ordinary = bytesToPrepare (512);
    const auto huge = bytesToPrepare (1 << 26);
    EXPECT_LT (huge, ordinary + 1024 * 1024) << "bytes for a 512-frame maximum: " << ordinary;
}
