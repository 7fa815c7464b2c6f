// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// The shipped VST3 must neither allocate nor free on the audio thread once it has
// run: the plug-in's own processBlock is checked elsewhere, but the framework's
// VST3 wrapper runs around it on every block. This host loads the built bundle
// and replaces operator new/delete and the C allocator in the executable, where
// the dynamic linker binds the plug-in's calls too, and counts the calls made on
// the audio thread while the bundle processes.
//
// VORN_VST3_BUNDLE in the environment loads another build (for before/after
// measurements).

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "../CountingAllocator.h"
#include "../Headless.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginFormatManager> manager;

juce::String bundlePath()
{
    if (const char* other = std::getenv ("VORN_VST3_BUNDLE"))
        return other;
    return VORN_VST3_BUNDLE;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    if (manager == nullptr)
    {
        manager = std::make_unique<juce::AudioPluginFormatManager>();
        manager->addFormat (new juce::VST3PluginFormat());
    }

    juce::OwnedArray<juce::PluginDescription> found;
    manager->getFormat (0)->findAllTypesForFile (found, bundlePath());
    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = manager->createPluginInstance (*found[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* find (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

struct Counts
{
    int allocations, frees, blocks;
};

/** Runs the instance on an audio thread of its own, as a host does, with the gate
    and X moving between blocks and MIDI in every block; counts from the third
    block on (the first blocks may set things up). */
Counts run (juce::AudioPluginInstance& p, int channels, int blocks)
{
    auto* engage = find (p, "Engage / Touch");
    auto* x = find (p, "X / Speed");
    EXPECT_NE (engage, nullptr);
    EXPECT_NE (x, nullptr);

    Counts counts { 0, 0, 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin ((float) (b * blockSize + i) * 0.031f));

            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, b % 128), 17);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 400);

            // A host's automation: values change between blocks, from this thread.
            if (engage != nullptr && x != nullptr)
            {
                engage->setValue ((b / 8) % 2 == 0 ? 1.0f : 0.0f);
                x->setValue ((float) (b % 32) / 31.0f);
            }
            // The host's bypass, fading each way.
            if (auto* bypass = p.getBypassParameter())
                bypass->setValue ((b / 5) % 3 == 0 ? 1.0f : 0.0f);

            const bool counted = b >= 2;
            if (counted)
            {
                allocations = 0;
                frees = 0;
                armed = true;
            }

            p.processBlock (buffer, midi);

            if (counted)
            {
                armed = false;
                counts.allocations += allocations.load();
                counts.frees += frees.load();
                ++counts.blocks;
            }
        }
    });
    audio.join();
    return counts;
}
} // namespace

TEST (HostAllocation, TheCounterSeesTheBundlesAllocations)
{
    // The plug-in allocates while it is prepared; if the counter missed that, the
    // real test below would pass for nothing.
    auto p = loadVst3();
    ASSERT_NE (p, nullptr) << "no VST3 at " << bundlePath();

    allocations = 0;
    armed = true;
    p->prepareToPlay (rate, blockSize);
    armed = false;
    EXPECT_GT (allocations.load(), 0);
    p->releaseResources();
}

TEST (HostAllocation, Vst3ProcessesMonoAndStereoWithoutAllocating)
{
    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (set.getDescription().toStdString());
        auto p = loadVst3();
        ASSERT_NE (p, nullptr) << "no VST3 at " << bundlePath();

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (rate, blockSize);

        const auto counts = run (*p, set.size(), 66);
        EXPECT_EQ (counts.blocks, 64);
        EXPECT_EQ (counts.allocations, 0) << "allocations in " << counts.blocks << " blocks";
        EXPECT_EQ (counts.frees, 0) << "frees in " << counts.blocks << " blocks";
        p->releaseResources();
    }
}

TEST (HostAllocation, Vst3ProcessesABlockLongerThanPreparedWithoutAllocating)
{
    // Prepared for 16 frames and handed 512 (a host breaking its word): the
    // wrapper passes the block to the plug-in in pieces, with their MIDI.
    auto p = loadVst3();
    ASSERT_NE (p, nullptr) << "no VST3 at " << bundlePath();
    p->prepareToPlay (rate, blockSize);
    p->prepareToPlay (rate, 16);

    const auto counts = run (*p, 2, 34);
    EXPECT_EQ (counts.blocks, 32);
    EXPECT_EQ (counts.allocations, 0) << "allocations in " << counts.blocks << " blocks";
    EXPECT_EQ (counts.frees, 0) << "frees in " << counts.blocks << " blocks";
    p->releaseResources();
}

int main (int argc, char** argv)
{
    keepTestsOffAnyDisplay();
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    manager.reset();
    return result;
}
