// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// The built VST3 and LV2 bundles loaded through the framework's own plug-in
// hosting, as a host would load them: what the host sees, audio and MIDI
// through the bundle, and state saved through one instance restored into
// another. This executable links the hosting code, never the plug-in's own.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

enum class Format { vst3, lv2 };

std::string formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager = []
    {
        juce::AudioPluginFormatManager m;
        m.addFormat (new juce::VST3PluginFormat());
        m.addFormat (new juce::LV2PluginFormat());
        return m;
    }();
    return manager;
}

juce::AudioPluginFormat& format (Format f)
{
    for (auto* candidate : formats().getFormats())
        if (candidate->getName() == juce::String (formatName (f)))
            return *candidate;
    std::abort();
}

juce::PluginDescription describe (Format f)
{
    auto& fmt = format (f);
    juce::OwnedArray<juce::PluginDescription> found;

    if (f == Format::vst3)
    {
        fmt.findAllTypesForFile (found, VORN_VST3_BUNDLE);
    }
    else
    {
        // The LV2 host reads its own search path, not LV2_PATH: point it at the build.
        fmt.searchPathsForPlugins (juce::FileSearchPath (VORN_LV2_DIR), true, false);
        fmt.findAllTypesForFile (found, "urn:vorn:xy");
    }

    if (found.isEmpty())
        return {};
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load (Format f)
{
    const auto description = describe (f);
    if (description.fileOrIdentifier.isEmpty())
        return {};

    juce::String error;
    auto instance = formats().createPluginInstance (description, rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** The plug-in's own parameters, found by name (LV2 adds a bypass of its own). */
juce::AudioProcessorParameter* find (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

void setPlain (juce::AudioPluginInstance& p, const juce::String& name, float minimum, float maximum, float value)
{
    auto* param = find (p, name);
    ASSERT_NE (param, nullptr) << name;
    param->setValueNotifyingHost ((value - minimum) / (maximum - minimum));
}

/** Processes a sine through the instance; returns the largest difference
    between output and input over the last half of the run. */
float process (juce::AudioPluginInstance& p, int blocks, juce::MidiBuffer firstBlockMidi = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    float difference = 0.0f;
    static long long n = 0;

    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> input (2, blockSize);
        for (int i = 0; i < blockSize; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, 0.5f * (float) std::sin ((double) n * 0.031));
        buffer.makeCopyOf (input);

        juce::MidiBuffer midi;
        if (b == 0)
            midi = firstBlockMidi;
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float out = buffer.getSample (ch, i);
                EXPECT_TRUE (std::isfinite (out));
                if (b >= blocks / 2)
                    difference = std::max (difference, std::abs (out - input.getSample (ch, i)));
            }
    }
    return difference;
}

struct Expected
{
    const char* name;
    float minimum, maximum, defaultValue;
    const char* defaultText;
};

// Names, plain ranges and the texts that the plug-in gives its defaults.
const Expected expectedParameters[] {
    { "X / Speed", 0, 1, 0.5f, "0.50" },
    { "Y / Depth", 0, 1, 0.75f, "0.75" },
    { "Time / Slice (ms)", 25, 750, 180, "180" },
    { "Feedback", 0, 0.88f, 0.25f, "0.25" },
    { "Dirt", 0, 1, 0.1f, "0.10" },
    { "Tone", 0, 1, 0.65f, "0.65" },
    { "Mix", 0, 1, 0.75f, "0.75" },
    { "Output (dB)", -24, 6, 0, "0.00" },
    { "Mode", 0, 3, 0, "Tape Warp" },
    { "Engage / Touch", 0, 1, 0, "Off" },
    { "Invert Touch", 0, 1, 0, "Off" },
    { "ccX", -1, 127, -1, "-1" },
    { "ccY", -1, 127, -1, "-1" },
    { "Touch MIDI assignment", -1, 255, -1, "-1" },
};

class Host : public testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (Host, SeesNameBusesMidiAndParameters)
{
    auto p = load (GetParam());
    ASSERT_NE (p, nullptr);

    EXPECT_EQ (p->getName(), "VORN XY");
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->getPluginDescription().isInstrument);

    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");

    const auto& params = p->getParameters();
    for (auto* param : params)
        std::printf ("%s: %d \"%s\" value %g text \"%s\"\n", formatName (GetParam()).c_str(), param->getParameterIndex(),
                     param->getName (100).toRawUTF8(), param->getValue(), param->getCurrentValueAsText().toRawUTF8());

    // LV2 lists a bypass of the host's own first; VST3 exposes the plug-in's
    // parameters and keeps its bypass apart.
    const int offset = GetParam() == Format::lv2 ? 1 : 0;
    ASSERT_EQ (params.size(), 14 + offset);

    for (int i = 0; i < 14; ++i)
    {
        const auto& e = expectedParameters[i];
        auto* param = params[i + offset];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (param->getName (100), e.name);
        EXPECT_NEAR (param->getValue(), (e.defaultValue - e.minimum) / (e.maximum - e.minimum), 1.0e-6);

        if (GetParam() == Format::vst3)
            EXPECT_EQ (param->getCurrentValueAsText(), e.defaultText);
        else // LV2 hosts show plain numbers, not the plug-in's texts.
            EXPECT_NEAR (param->getCurrentValueAsText().getFloatValue(), e.defaultValue, 1.0e-4);
    }
}

TEST_P (Host, MidiThroughTheBundleDrivesTheMappedParameters)
{
    auto p = load (GetParam());
    ASSERT_NE (p, nullptr);
    p->enableAllBuses();
    p->prepareToPlay (rate, blockSize);

    setPlain (*p, "ccX", -1, 127, 20);
    setPlain (*p, "Touch MIDI assignment", -1, 255, 64);
    setPlain (*p, "Y / Depth", 0, 1, 1);
    setPlain (*p, "Mix", 0, 1, 1);

    // Gate closed at 0 dB: the dry signal, exactly.
    EXPECT_LT (process (*p, 8), 1.0e-6f);

    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    on.addEvent (juce::MidiMessage::controllerEvent (16, 20, 127), 0);
    EXPECT_GT (process (*p, 16, on), 0.05f) << "the controller did not open the touch gate";

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    EXPECT_LT (process (*p, 64, off), 1.0e-4f) << "the controller did not close the touch gate";

    // The plug-in's write of x reaches the host's parameter.
    pumpMessages (300);
    EXPECT_NEAR (find (*p, "X / Speed")->getValue(), 1.0f, 1.0e-6);

    p->releaseResources();
}

TEST_P (Host, StateSavedThroughTheBundleRestoresIntoANewInstance)
{
    juce::MemoryBlock saved;
    std::vector<float> values;
    {
        auto p = load (GetParam());
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, blockSize);

        // Every parameter away from its default; touch unassigned, so the
        // latched gate is stored as it is.
        const float plain[] { 0.9f, 0.2f, 612.0f, 0.8f, 0.7f, 0.3f, 0.4f, -7.5f, 2, 1, 1, 20, 21, -1 };
        for (int i = 0; i < 14; ++i)
            setPlain (*p, expectedParameters[i].name, expectedParameters[i].minimum, expectedParameters[i].maximum, plain[i]);
        process (*p, 2);
        pumpMessages (100);

        for (auto& e : expectedParameters)
            values.push_back (find (*p, e.name)->getValue());
        p->getStateInformation (saved);
        p->releaseResources();
    }
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = load (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (300);

    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        EXPECT_NEAR (find (*restored, expectedParameters[i].name)->getValue(), values[i], 1.0e-5)
            << expectedParameters[i].name;

    // The restored engage latch is heard: the output is no longer the dry input.
    restored->prepareToPlay (rate, blockSize);
    EXPECT_GT (process (*restored, 16), 0.05f);
    restored->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Bundles, Host, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& info) { return formatName (info.param); });

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
