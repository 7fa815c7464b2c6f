// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// The processor while its audio thread runs: state loads and saves from a
// host worker thread, presets, learn arming and mapping clears from the
// message thread, and the editor opened and closed over and over. Run under
// ThreadSanitizer by scripts/check tsan.

#include <gtest/gtest.h>

#include "Headless.h"
#include "TestUtils.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
// The framework's own one-message dispatcher (what its plug-in wrappers use
// on Linux); the modal loop helpers are compiled out.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Runs timers and other queued messages on this (the message) thread. */
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** A host's audio thread: blocks of audio with controller and note traffic
    for the learned mappings, every output sample checked. */
class AudioThread
{
public:
    explicit AudioThread (VornProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, 256);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Waits until at least n more blocks have been processed. */
    void waitForBlocks (int n) const
    {
        const auto target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    std::atomic<int> blocks { 0 };
    std::atomic<int> badSamples { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        long long n = 0;

        while (running)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, ++n)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin ((double) n * 0.03));

            const int b = blocks.load();
            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + b % 16, 20 + b % 3, (b * 7) % 128), b % 256);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) (b % 2 == 0 ? 100 : 0)), (b * 13) % 256);
            // A MIDI clock, taps, program changes and "next preset".
            midi.addEvent (juce::MidiMessage::midiClock(), b % 256);
            if (b % 40 == 0)
                midi.addEvent (juce::MidiMessage::midiStart(), 3);
            if (b % 5 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 30, 127), 100);
            if (b % 3 == 0)
                midi.addEvent (juce::MidiMessage::programChange (1 + b % 16, b % 9), 50);
            if (b % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (2, 62, (juce::uint8) 90), 60);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > 4.0f)
                        ++badSamples;

            ++blocks;
        }
    }

    VornProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

juce::MemoryBlock stateWith (std::initializer_list<std::pair<const char*, float>> values)
{
    VornProcessor p;
    for (auto& [id, v] : values)
        p.setParameter (id, v);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST (Concurrency, StateLoadsPresetsAndClearsWhileAudioRuns)
{
    const juce::MemoryBlock states[] {
        stateWith ({ { ParamId::ccX, 20 }, { ParamId::ccY, 21 }, { ParamId::ccTouch, 22 }, { ParamId::mode, 1 } }),
        stateWith ({ { ParamId::ccTouch, 188 }, { ParamId::engage, 1 }, { ParamId::feedback, 0.88f }, { ParamId::dirt, 1 } }),
        stateWith ({ { ParamId::engage, 1 }, { ParamId::mode, 3 }, { ParamId::output, 6 }, { ParamId::window, 25 } }),
        juce::MemoryBlock ("not a state blob at all", 23),
        {},
    };

    VornProcessor p;
    AudioThread audio (p);

    // A host may save and restore from a worker thread of its own.
    std::atomic<bool> hostRunning { true };
    std::atomic<int> loads { 0 };
    std::thread host ([&] {
        for (int i = 0; hostRunning; ++i)
        {
            const auto& s = states[(size_t) i % std::size (states)];
            p.setStateInformation (s.getData(), (int) s.getSize());
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            ++loads;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        p.preset (i % 5);
        p.learnTarget.store (1 + i % 3);
        if (i % 4 == 0)
            p.clearMappings();
        p.setParameter (ParamId::x, (float) (i % 10) / 10.0f);
        pumpMessages (1);
    }

    audio.waitForBlocks (10);
    hostRunning = false;
    host.join();
    audio.stop();

    EXPECT_EQ (audio.badSamples.load(), 0);
    EXPECT_GT (loads.load(), 0);

    // Afterwards the processor is intact: a state saved now reloads exactly.
    p.setStateInformation (states[0].getData(), (int) states[0].getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue (ParamId::ccX)->load(), 20.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue (ParamId::mode)->load(), 1.0f);
}

TEST (Concurrency, UserPresetsChangeWhileProgramChangesSelectThem)
{
    // The player's own presets saved, renamed, deleted and read again on the
    // message thread while the audio thread selects them by program change
    // and a learned switch, and a host thread saves and loads state.
    const auto root = vorntest::freshTempFolder ("vorn-xy-concurrency");
    setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);

    VornProcessor p;
    p.tapCode.store (30);
    p.nextPresetCode.store (128 + 62);
    for (const char* name : { "One", "Two", "Three" })
        ASSERT_EQ (p.saveUserPreset (name), "");
    AudioThread audio (p);

    std::atomic<bool> hostRunning { true };
    std::thread host ([&] {
        while (hostRunning)
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        p.setParameter (ParamId::x, (float) (i % 10) / 10.0f);
        EXPECT_EQ (p.saveUserPreset ("Four"), "");
        EXPECT_EQ (p.renameUserPreset ("Four", "Five"), "");
        EXPECT_EQ (p.deleteUserPreset ("Five"), "");
        p.refreshUserPresets();
        p.tap();
        pumpMessages (1);
    }

    audio.waitForBlocks (10);
    hostRunning = false;
    host.join();
    audio.stop();
    EXPECT_EQ (audio.badSamples.load(), 0);
    // The host thread's state loads put back whatever tempo its last save held,
    // which may be from before any tap counted: a tempo in range or none.
    const double tapped = p.tappedTempo.load();
    EXPECT_TRUE (tapped == 0.0 || (tapped >= 30.0 && tapped <= 300.0)) << tapped;
    EXPECT_EQ (p.userPresets().size(), 3u);

    keepTestsOffUserPresets();
    root.deleteRecursively();
}

TEST (Concurrency, EditorOpenedAndClosedWhileAudioRuns)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    VornProcessor p;
    p.setParameter (ParamId::ccX, 20);
    p.setParameter (ParamId::ccY, 21);
    p.setParameter (ParamId::ccTouch, 22);
    AudioThread audio (p);

    for (int i = 0; i < 12; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ASSERT_NE (editor, nullptr);

        // Let its timers run and draw it while MIDI moves the parameters under it.
        p.learnTarget.store (i % 4);
        pumpMessages (40);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), editor->getWidth());
        pumpMessages (10);
        editor.reset();
        pumpMessages (5);
    }

    audio.waitForBlocks (10);
    audio.stop();
    EXPECT_EQ (audio.badSamples.load(), 0);
}
