// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// The built VST3 and LV2 bundles loaded through the framework's own plug-in
// hosting, as a host would load them: what the host sees, audio and MIDI
// through the bundle, and state saved through one instance restored into
// another. This executable links the hosting code, never the plug-in's own.

#include <gtest/gtest.h>

#include "../BlobAroundText.h"
#include "../Headless.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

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

// The hosts hand values over on the message thread, which a busy machine may
// keep waiting well past any fixed pause: pump until they have arrived, or
// give up after ten seconds and let the expectations report what is missing.
template <typename Done>
void pumpMessagesUntil (Done&& done)
{
    for (int waited = 0; waited < 10000 && ! done(); waited += 20)
        pumpMessages (20);
}

enum class Format
{
    vst3,
    lv2
};

std::string formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// Names the parameter in test output and in the test names CTest shows.
void PrintTo (Format f, std::ostream* os) { *os << formatName (f); }

// Lives from the first load until main ends, before the framework shuts down.
std::unique_ptr<juce::AudioPluginFormatManager> manager;

juce::AudioPluginFormatManager& formats()
{
    if (manager == nullptr)
    {
        manager = std::make_unique<juce::AudioPluginFormatManager>();
        manager->addFormat (new juce::VST3PluginFormat());
        manager->addFormat (new juce::LV2PluginFormat());
    }
    return *manager;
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
        // Found through the home folder that main() set up (see there).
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

/** The plug-in's own value of a parameter (plain units), as its state blob holds
    it: for the LV2, where the host's controls learn a value the plug-in sets
    itself (MIDI learn) only through the plug-in's window. */
float ownPlainValue (juce::AudioPluginInstance& p, const juce::String& id)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    juce::MemoryBlock blob;
    const auto turtle = saved.toString();
    const auto key = juce::String ("StateString> \"");
    const auto start = turtle.indexOf (key) + key.length();
    if (start < key.length() || ! blob.fromBase64Encoding (turtle.substring (start, turtle.indexOf (start, "\""))))
        return std::nanf ("");
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return std::nanf ("");
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            return (float) param->getDoubleAttribute ("value");
    return std::nanf ("");
}

/** Runs `blocks` stereo blocks through the instance on an audio thread of its
    own, as a host does, `fill` writing each block's input and MIDI first;
    returns the output, each block's left channel then its right. */
template <typename Fill>
std::vector<float> renderBlocks (juce::AudioPluginInstance& p, int blocks, Fill&& fill)
{
    std::vector<float> out;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            fill (b, buffer, midi);
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }
    });
    audio.join();
    return out;
}

/** Processes a sine through the instance on an audio thread of its own, as
    a host does; returns the largest difference between output and input over
    the last half of the run. */
float process (juce::AudioPluginInstance& p, int blocks, juce::MidiBuffer firstBlockMidi = {})
{
    float difference = 0.0f;
    bool finite = true;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);
        static long long n = 0;

        for (int b = 0; b < blocks; ++b)
        {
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
                    finite = finite && std::isfinite (out);
                    if (b >= blocks / 2)
                        difference = std::max (difference, std::abs (out - input.getSample (ch, i)));
                }
        }
    });
    audio.join();

    EXPECT_TRUE (finite);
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
    { "Sync to Tempo", 0, 1, 0, "Off" },
    { "Sync Division", 0, 7, 4, "1/8" },
};
constexpr int numParameters = (int) std::size (expectedParameters);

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

    if (GetParam() == Format::vst3)
    {
        // The plug-in's own in their order, the wrapper's bypass, then the
        // wrapper's stand-ins for MIDI controllers, through which VST3 delivers
        // controllers at all: one per controller number (0-127, aftertouch,
        // pitch bend) for every channel, not automatable, with the IDs that
        // channel 1's had when there was a set per channel.
        ASSERT_EQ (params.size(), numParameters + 1 + 130);
        for (int i = 0; i < numParameters; ++i)
            EXPECT_EQ (params[i]->getName (100), expectedParameters[i].name);
        EXPECT_EQ (params[numParameters]->getName (100), "Bypass");
        EXPECT_EQ (p->getBypassParameter(), params[numParameters]);
        for (int i = numParameters + 1; i < params.size(); ++i)
        {
            const int controller = i - numParameters - 1;
            EXPECT_EQ (params[i]->getName (100), "MIDI CC 0|" + juce::String (controller));
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
            ASSERT_NE (hosted, nullptr);
            EXPECT_EQ (hosted->getParameterID(), juce::String ((juce::uint32) 0x6d636d00 + (juce::uint32) controller));
            EXPECT_FALSE (params[i]->isAutomatable()) << i;
        }
    }
    else
    {
        // The LV2 host puts a bypass of its own first and lists the plug-in's
        // parameters in the order of their URIs, not the plug-in's.
        ASSERT_EQ (params.size(), 1 + numParameters);
        EXPECT_EQ (params[0]->getName (100), "Bypass");
        EXPECT_EQ (p->getBypassParameter(), params[0]);
    }

    for (const auto& e : expectedParameters)
    {
        SCOPED_TRACE (e.name);
        auto* param = find (*p, e.name);
        ASSERT_NE (param, nullptr);
        EXPECT_NEAR (param->getValue(), (e.defaultValue - e.minimum) / (e.maximum - e.minimum), 1.0e-6);

        const auto text = param->getCurrentValueAsText();
        // The division's labels hold digits but are a choice's scale points,
        // which the LV2 description gives at their plain values.
        const bool division = e.maximum == 7;
        if (GetParam() == Format::vst3 || division || ! juce::String (e.defaultText).containsAnyOf ("0123456789"))
            EXPECT_EQ (text, e.defaultText); // choice and toggle labels come through LV2 too
        else                                 // LV2 hosts show numbers as plain numbers ("0.1", "0"), not the plug-in's texts.
            EXPECT_NEAR (text.getFloatValue(), e.defaultValue, 1.0e-4) << text;

        // The text reads back to the same value through the plug-in.
        if (GetParam() == Format::vst3)
        {
            EXPECT_NEAR (param->getValueForText (text), param->getValue(), 1.0e-4);
        }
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

    // The controllers moved x inside the plug-in: an instance restored from
    // the state saved then has it. (The framework's VST3 host hands a plug-in's
    // own parameter writes to its edit controller but never to the host-side
    // parameter values; the LV2's control ports learn them only from the
    // plug-in's window. In both the live host value stays as the host last set
    // it. The restored VST3 shows the value; the restored LV2 host shows the
    // control values saved with the state, the plug-in keeps its own, and a
    // run does not undo it.)
    auto restored = load (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (rate, blockSize);
    const auto expectX = [&] (float expected) {
        juce::MemoryBlock state;
        p->getStateInformation (state);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        process (*restored, 2);
        if (GetParam() == Format::lv2)
        {
            EXPECT_NEAR (ownPlainValue (*restored, "x"), expected, 1.0e-6);
            EXPECT_NEAR (ownPlainValue (*restored, "ccX"), 20.0f, 1.0e-6);
            EXPECT_NEAR (find (*restored, "ccX")->getValue(), 21.0f / 128.0f, 1.0e-6);
            return;
        }
        pumpMessagesUntil ([&] { return std::abs (find (*restored, "X / Speed")->getValue() - expected) <= 1.0e-6f; });
        EXPECT_NEAR (find (*restored, "X / Speed")->getValue(), expected, 1.0e-6);
        EXPECT_NEAR (find (*restored, "ccX")->getValue(), 21.0f / 128.0f, 1.0e-6);
    };
    expectX (1.0f); // channel 16, in the first block

    // The VST3 carries a controller on any channel by one parameter per
    // controller number: channel 1's and channel 16's move x alike.
    for (const auto& [channel, value] : { std::pair { 1, 0 }, std::pair { 16, 64 } })
    {
        SCOPED_TRACE (channel);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 20, value), 0);
        process (*p, 2, midi);
        expectX ((float) value / 127.0f);
    }
    p->releaseResources();
    restored->releaseResources();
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
        const float plain[] { 0.9f, 0.2f, 612.0f, 0.8f, 0.7f, 0.3f, 0.4f, -7.5f, 2, 1, 1, 20, 21, -1, 1, 6 };
        static_assert (std::size (plain) == std::size (expectedParameters));
        for (int i = 0; i < numParameters; ++i)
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

    // A host reads the restored values before any run (the LV2 host sets its
    // controls from the port values saved with the state).
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        EXPECT_NEAR (find (*restored, expectedParameters[i].name)->getValue(), values[i], 1.0e-5)
            << expectedParameters[i].name << " before any run";

    // The restored engage latch is heard: the output is no longer the dry input.
    restored->prepareToPlay (rate, blockSize);
    EXPECT_GT (process (*restored, 16), 0.05f);

    // The host's view follows (LV2 reports the values from the next run).
    pumpMessagesUntil ([&] {
        for (size_t i = 0; i < std::size (expectedParameters); ++i)
            if (std::abs (find (*restored, expectedParameters[i].name)->getValue() - values[i]) > 1.0e-5f)
                return false;
        return true;
    });
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        EXPECT_NEAR (find (*restored, expectedParameters[i].name)->getValue(), values[i], 1.0e-5)
            << expectedParameters[i].name;

    restored->releaseResources();
}

namespace
{
/** The whole-number parameters a NaN used to turn into 0, with a plain value
    away from the default. */
struct WholeNumber
{
    const char* name;
    float minimum, maximum, defaultValue, away;
};
const WholeNumber wholeNumbers[] {
    { "ccX", -1, 127, -1, 20 },
    { "ccY", -1, 127, -1, 21 },
    { "Touch MIDI assignment", -1, 255, -1, 64 },
    { "Mode", 0, 3, 0, 2 },
    { "Sync Division", 0, 7, 4, 6 },
};

std::vector<float> normalisedDefaults()
{
    std::vector<float> v;
    for (const auto& n : wholeNumbers)
        v.push_back ((n.defaultValue - n.minimum) / (n.maximum - n.minimum));
    return v;
}

/** An instance restored from the state of this one shows the defaults after a
    run (what a host reloading the session gets). */
void expectRestoredDefaults (Format format, juce::AudioPluginInstance& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto restored = load (format);
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (rate, blockSize);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    process (*restored, 2);
    const auto values = [&] {
        std::vector<float> v;
        for (const auto& n : wholeNumbers)
            v.push_back (find (*restored, n.name)->getValue());
        return v;
    };
    pumpMessagesUntil ([&] { return values() == normalisedDefaults(); });
    EXPECT_EQ (values(), normalisedDefaults());
    restored->releaseResources();
}
} // namespace

TEST_P (Host, NonFiniteValuesCountAsTheDefault)
{
    // A NaN through VST3's setParamNormalized or LV2's patch:Set became 0:
    // controller 0 (bank select) assigned to X, Y and Touch, the first mode
    // and division.
    auto p = load (GetParam());
    ASSERT_NE (p, nullptr);
    p->enableAllBuses();
    p->prepareToPlay (rate, blockSize);

    for (const auto& n : wholeNumbers)
        setPlain (*p, n.name, n.minimum, n.maximum, n.away);
    process (*p, 2);
    for (const auto& n : wholeNumbers)
        find (*p, n.name)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    process (*p, 2);
    pumpMessages (50);

    expectRestoredDefaults (GetParam(), *p);

    // Bank select does not move X.
    setPlain (*p, "X / Speed", 0, 1, 0.2f);
    juce::MidiBuffer bank;
    bank.addEvent (juce::MidiMessage::controllerEvent (1, 0, 127), 0);
    process (*p, 2, bank);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    auto restored = load (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (rate, blockSize);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    process (*restored, 2);
    pumpMessagesUntil ([&] { return std::abs (find (*restored, "X / Speed")->getValue() - 0.2f) <= 1.0e-6f; });
    EXPECT_NEAR (find (*restored, "X / Speed")->getValue(), 0.2f, 1.0e-6);
    p->releaseResources();
    restored->releaseResources();
}

TEST (HostLv2, NonFiniteValuesInAStateCountAsTheDefault)
{
    // An LV2 state holding a value per parameter port (as the factory presets
    // do), with values that read as NaN ("0e999": 0 times an infinite power of
    // ten) and as infinities in every LV2 host's Turtle reader.
    const char* texts[] { "0e999", "1e999", "-1e999", "0e999", "1e999" };
    const char* ids[] { "ccX", "ccY", "ccTouch", "mode", "division" };
    juce::String state ("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
                        "<urn:vorn:xy:hostile> a pset:Preset ;\n"
                        "  lv2:appliesTo <urn:vorn:xy>");
    for (size_t i = 0; i < std::size (ids); ++i)
        state << " ;\n  lv2:port [ lv2:symbol \"" << ids[i] << "\" ; pset:value \"" << texts[i] << "\"^^xsd:float ]";
    state << " .\n";

    auto p = load (Format::lv2);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);
    for (const auto& n : wholeNumbers)
        setPlain (*p, n.name, n.minimum, n.maximum, n.away);
    process (*p, 2);

    p->setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());
    process (*p, 2);
    pumpMessages (50);
    expectRestoredDefaults (Format::lv2, *p);
    p->releaseResources();
}

namespace
{
/** A host's transport, playing at a steady tempo from a song position. */
struct Transport : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        info.setTimeInSamples ((juce::int64) std::llround (ppq * 60.0 * rate / bpm));
        info.setTimeInSeconds (ppq * 60.0 / bpm);
        return info;
    }
};
} // namespace

// The host's tempo and position through the VST3 process context: with sync
// on, the stutter's plays begin on the song's eighth notes (here at 120 BPM,
// the song starting an eighth and a half in: every 12000 samples from 6000),
// each with its fade from silence, so the wet output all but vanishes there
// and nowhere else at that spacing.
TEST (HostVst3, SyncedStutterRepeatsOnTheSongsEighthNotes)
{
    auto p = load (Format::vst3);
    ASSERT_NE (p, nullptr);
    Transport transport;
    transport.ppq = 0.75;
    p->setPlayHead (&transport);
    p->enableAllBuses();
    p->prepareToPlay (rate, blockSize);

    setPlain (*p, "Sync to Tempo", 0, 1, 1);
    setPlain (*p, "Mode", 0, 3, 2);
    setPlain (*p, "Y / Depth", 0, 1, 1);
    setPlain (*p, "Mix", 0, 1, 1);
    setPlain (*p, "Engage / Touch", 0, 1, 1);

    const int blocks = 6 * (int) rate / blockSize;
    std::vector<float> out;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        long long n = 0;
        for (int b = 0; b < blocks; ++b)
        {
            transport.ppq = 0.75 + (double) n / 24000.0;
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin ((double) (n + i) * 0.031));
            n += blockSize;
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
    });
    audio.join();
    p->releaseResources();

    const auto peakAround = [&] (long long centre, int half) {
        float peak = 0.0f;
        for (long long i = std::max (0LL, centre - half); i < std::min ((long long) out.size(), centre + half); ++i)
            peak = std::max (peak, std::abs (out[(size_t) i]));
        return peak;
    };

    // From the second second on (the first slices reach back before the start).
    for (long long grid = 6000 + 4 * 12000; grid + 12000 < (long long) out.size(); grid += 12000)
    {
        SCOPED_TRACE (grid);
        EXPECT_LT (peakAround (grid, 4), 0.05f) << "no play begins on the eighth note";
        EXPECT_GT (peakAround (grid + 3000, 200), 0.2f) << "the play is not heard";
        EXPECT_GT (peakAround (grid - 600, 200), 0.2f) << "the play ended before the grid";
    }
}

// A host breaking its word: prepareToPlay (48000, 512), then (48000, 16), then
// 512-frame blocks. The wrapper's scratch buffers held 16 frames and it wrote
// the block far past them. It now hands the plug-in the block in pieces: the
// output is the one an instance set up for 512 frames gives, with a note that
// opens the gate mid-block and the stutter following the song's eighth notes.
TEST (HostVst3, ABlockLongerThanPreparedSoundsAsIfPreparedForIt)
{
    const auto render = [] (std::initializer_list<int> preparedBlocks) {
        std::vector<float> out;
        auto p = load (Format::vst3);
        if (p == nullptr)
            return out;
        Transport transport;
        p->setPlayHead (&transport);
        p->enableAllBuses();
        for (const int maximum : preparedBlocks)
            p->prepareToPlay (rate, maximum);

        setPlain (*p, "Sync to Tempo", 0, 1, 1);
        setPlain (*p, "Mode", 0, 3, 2);
        setPlain (*p, "Y / Depth", 0, 1, 1);
        setPlain (*p, "Mix", 0, 1, 1);
        setPlain (*p, "Touch MIDI assignment", -1, 255, 188); // note 60

        out = renderBlocks (*p, 24, [&] (int b, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
            const long long n = (long long) b * blockSize;
            transport.ppq = (double) n / 24000.0;
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, 0.5f * (float) std::sin ((double) (n + i) * 0.031));
                buffer.setSample (1, i, 0.4f * (float) std::sin ((double) (n + i) * 0.017));
            }
            if (b == 4)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 300);
        });
        p->releaseResources();
        return out;
    };

    const auto expected = render ({ 512 });
    const auto pieces = render ({ 512, 16 });
    ASSERT_EQ (pieces.size(), expected.size());
    ASSERT_FALSE (expected.empty());
    float largest = 0.0f, difference = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        largest = std::max (largest, std::abs (expected[i]));
        difference = std::max (difference, std::abs (pieces[i] - expected[i]));
    }
    EXPECT_GT (largest, 0.2f);
    EXPECT_LT (difference, 1.0e-5f);
}

TEST_P (Host, BypassThroughTheBundleCrossfadesEachWay)
{
    // The host's bypass (the VST3's bypass parameter, the LV2 `enabled` port,
    // both the instance's bypass parameter here): switched while the effect
    // sounds, the output may step no more than the signal does anyway.
    auto p = load (GetParam());
    ASSERT_NE (p, nullptr);
    p->enableAllBuses();
    p->prepareToPlay (rate, blockSize);
    setPlain (*p, "X / Speed", 0, 1, 0.3f);
    setPlain (*p, "Y / Depth", 0, 1, 1);
    setPlain (*p, "Engage / Touch", 0, 1, 1);
    auto* bypass = p->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    std::vector<float> out;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        long long n = 0;
        for (int b = 0; b < 300; ++b)
        {
            if (b == 100 || b == 200)
                bypass->setValueNotifyingHost (b == 100 ? 1.0f : 0.0f);
            for (int i = 0; i < blockSize; ++i, ++n)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.1f * (float) std::sin ((double) n * 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate));
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
    });
    audio.join();

    const auto largestStep = [&] (size_t from, size_t to) {
        float largest = 0.0f;
        for (size_t i = from; i < to; ++i)
            largest = std::max (largest, std::abs (out[i] - out[i - 1]));
        return largest;
    };
    const size_t off = 100 * blockSize, on = 200 * blockSize;
    const float steady = std::max ({ largestStep (40 * blockSize, off - 2 * blockSize), largestStep (off + 40 * blockSize, on),
                                     largestStep (on + 40 * blockSize, out.size()) });
    EXPECT_GT (steady, 0.01f);
    // The switch lands at a block's start (or, through the LV2, a block later).
    EXPECT_LE (largestStep (off - 2, off + 8 * blockSize), steady) << "switching bypass on";
    EXPECT_LE (largestStep (on - 2, on + 8 * blockSize), steady) << "switching bypass off";
    p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Bundles, Host, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& info) { return formatName (info.param); });

TEST (HostBoth, TheTwoBundlesSoundTheSame)
{
    // One processor behind two wrappers, each with its own way to the host's
    // buffers (the LV2 processes in them where the ports allow it): the same
    // settings and input must give the same output, sample for sample.
    const auto render = [] (Format f) {
        std::vector<float> out;
        auto p = load (f);
        if (p == nullptr)
            return out;
        p->enableAllBuses();
        p->prepareToPlay (rate, blockSize);
        setPlain (*p, "X / Speed", 0, 1, 0.25f);
        setPlain (*p, "Y / Depth", 0, 1, 1);
        setPlain (*p, "Mix", 0, 1, 0.75f);
        setPlain (*p, "Engage / Touch", 0, 1, 1);
        juce::uint32 seed = 7;
        out = renderBlocks (*p, 200, [&] (int, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    seed = seed * 1664525u + 1013904223u;
                    buffer.setSample (ch, i, 0.25f * ((float) (seed >> 8) / (float) (1u << 23) - 1.0f));
                }
        });
        p->releaseResources();
        return out;
    };
    const auto vst3 = render (Format::vst3), lv2 = render (Format::lv2);
    ASSERT_EQ (vst3.size(), (size_t) 200 * 2 * blockSize);
    ASSERT_EQ (lv2.size(), vst3.size());
    size_t differing = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < vst3.size(); ++i)
    {
        differing += vst3[i] != lv2[i] ? 1 : 0;
        largest = std::max (largest, std::abs (vst3[i] - lv2[i]));
    }
    EXPECT_EQ (differing, 0u) << "largest difference " << largest;
    // And the effect is there: the output is not the input.
    EXPECT_GT (*std::max_element (vst3.begin(), vst3.end()), 0.05f);
}

TEST (HostVst3, HostileStateThroughIComponentSetStateChangesNothing)
{
    // The framework's VST3 host hands the plug-in its blob through
    // IComponent::setState, base 64 inside the host's own XML. 30,000 nested
    // levels overflowed the plug-in's stack; a blob cut after the root
    // element's name reset every parameter.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::string deep = declaration + "<VORN_XY>";
    for (int i = 0; i < 30000; ++i)
        deep += "<a>";
    for (int i = 0; i < 30000; ++i)
        deep += "</a>";
    deep += "</VORN_XY>";

    auto p = load (Format::vst3);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);
    setPlain (*p, "X / Speed", 0, 1, 0.9f);
    setPlain (*p, "Mix", 0, 1, 0.2f);
    process (*p, 2);
    pumpMessages (100);

    for (const auto& text : { deep, declaration + "<VORN_XY" })
    {
        SCOPED_TRACE (text.size());
        const auto blob = blobAroundText (text);
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (hostState, wrapped);

        p->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
        process (*p, 2);
        pumpMessages (100);
        EXPECT_NEAR (find (*p, "X / Speed")->getValue(), 0.9f, 1.0e-6);
        EXPECT_NEAR (find (*p, "Mix")->getValue(), 0.2f, 1.0e-6);
    }
    p->releaseResources();
}

namespace
{
/** The VST3 component state as the framework's host hands it over. */
juce::MemoryBlock hostVst3State (const juce::MemoryBlock& componentState)
{
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (hostState, wrapped);
    return wrapped;
}
} // namespace

TEST (HostVst3, DamagedPrivateDataTrailerLoadsThePluginsState)
{
    // The wrapper appends data of its own to the plug-in's state: 8 zero
    // bytes, the data, its size as 8 bytes and "JUCEPrivateData". It took the
    // size unchecked: a damaged session claiming more bytes than the state
    // holds made it read far outside the state, and the host crashed.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VORN_XY><PARAM id=\"x\" value=\"0.9\"/></VORN_XY>";
    const auto plugin = blobAroundText (text);

    auto p = load (Format::vst3);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);

    // The wrapper's data is a value tree; these claim more than they hold.
    const auto tree = [] (int levels, const char* counts) {
        juce::MemoryBlock b;
        for (int i = 0; i < levels; ++i)
            b.append ("a\0\0\1\1", 5); // type "a", no properties, one child
        b.append ("JUCEPrivateData", 16);
        b.append (counts, 6);
        return b;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        juce::uint64 claimed;
    };
    const Case cases[] {
        // Sizes past the whole state; just past its start; the largest.
        { "size 0x7fffffff", {}, 0x7fffffff },
        { "size past the start", {}, plugin.getSize() + 9 },
        { "size 2^64 - 1", {}, ~(juce::uint64) 0 },
        // Sizes that fit around hostile trees.
        { "2^31 - 1 children", tree (0, "\0\4\xff\xff\xff\x7f"), 0 },
        { "2^31 - 1 properties", tree (0, "\4\xff\xff\xff\x7f\0"), 0 },
        { "200,000 levels", tree (200000, "\0\0\0\0\0\0"), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setPlain (*p, "X / Speed", 0, 1, 0.1f);
        process (*p, 2);
        pumpMessagesUntil ([&] { return std::abs (find (*p, "X / Speed")->getValue() - 0.1f) <= 1.0e-6f; });

        auto damaged = plugin;
        {
            juce::MemoryOutputStream out (damaged, true);
            out.writeInt64 (0);
            out << c.data;
            out.writeInt64 ((juce::int64) (c.data.isEmpty() ? c.claimed : c.data.getSize()));
            out << "JUCEPrivateData";
        }
        const auto state = hostVst3State (damaged);
        p->setStateInformation (state.getData(), (int) state.getSize());
        process (*p, 2);
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        auto restored = load (Format::vst3);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        process (*restored, 2);
        pumpMessagesUntil ([&] { return std::abs (find (*restored, "X / Speed")->getValue() - 0.9f) <= 1.0e-6f; });
        EXPECT_NEAR (find (*restored, "X / Speed")->getValue(), 0.9f, 1.0e-6);
    }

    // What the wrapper itself writes there still loads: a saved bypass.
    for (const float bypass : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (bypass);
        p->getBypassParameter()->setValueNotifyingHost (bypass);
        process (*p, 2);
        pumpMessages (50);
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        auto restored = load (Format::vst3);
        ASSERT_NE (restored, nullptr);
        restored->getBypassParameter()->setValueNotifyingHost (1.0f - bypass);
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        process (*restored, 2);
        pumpMessagesUntil ([&] { return restored->getBypassParameter()->getValue() == bypass; });
        EXPECT_EQ (restored->getBypassParameter()->getValue(), bypass);
    }
    p->releaseResources();
}

// The framework's LV2 host hands the plug-in a saved state as the host's own
// Turtle text, the plug-in's blob a base-64 string inside it. The decoder
// allocates as many bytes as the string's length prefix says: "-1" and
// "4294967295" (both -1 as an int) threw std::bad_alloc out of the restore and
// ended the host. A damaged string is refused, the plug-in keeps what it had.
TEST (HostLv2, DamagedStateStringChangesNothing)
{
    auto p = load (Format::lv2);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);
    setPlain (*p, "X / Speed", 0, 1, 0.9f);
    setPlain (*p, "Mix", 0, 1, 0.2f);
    process (*p, 2);
    pumpMessages (100);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto turtle = saved.toString();

    // The blob's string, the value of the plug-in's one state key.
    const auto key = juce::String ("StateString> \"");
    const auto start = turtle.indexOf (key) + key.length();
    ASSERT_GE (start, key.length()) << turtle;
    const auto end = turtle.indexOf (start, "\"");
    ASSERT_TRUE (turtle.substring (start, end).matchesWildcard ("*.*", false)) << turtle;

    for (const auto* text : { "-1.AAAA", "4294967295.AAAA", "99999999999.AAAA", "2000000000.AAAA", "+5.AAAA",
                              "12.AAAA", ".AAAA", "no dot at all" })
    {
        SCOPED_TRACE (text);
        const auto damaged = turtle.replaceSection (start, end - start, text);
        p->setStateInformation (damaged.toRawUTF8(), (int) damaged.getNumBytesAsUTF8());
        process (*p, 2);
        pumpMessages (100);
        EXPECT_NEAR (find (*p, "X / Speed")->getValue(), 0.9f, 1.0e-6);
        EXPECT_NEAR (find (*p, "Mix")->getValue(), 0.2f, 1.0e-6);
    }

    // The saved text itself still restores.
    setPlain (*p, "Mix", 0, 1, 0.5f);
    process (*p, 2);
    pumpMessages (100);
    p->setStateInformation (saved.getData(), (int) saved.getSize());
    process (*p, 2); // LV2 reports the values from the next run
    pumpMessagesUntil ([&] { return std::abs (find (*p, "Mix")->getValue() - 0.2f) < 1.0e-6f; });
    EXPECT_NEAR (find (*p, "Mix")->getValue(), 0.2f, 1.0e-6);
    p->releaseResources();
}

TEST (HostVst3, AHostBusWiderThanTheMonoArrangementGetsTheSoundOnEveryChannel)
{
    // Ardour 7.3 agrees a mono arrangement on a mono track and then passes two
    // channels. The framework's host never does that, so the test calls the
    // plug-in's IAudioProcessor itself: both channels in, both out, the second
    // carrying the first (the stock wrapper gave silence on both).
    auto p = load (Format::vst3);
    ASSERT_NE (p, nullptr);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p->setBusesLayout (mono));
    p->prepareToPlay (rate, blockSize);

    struct FindComponent : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    p->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor), Steinberg::kResultOk);

    std::vector<float> inLeft (blockSize), inRight (blockSize), outLeft (blockSize, 9.0f), outRight (blockSize, 9.0f);
    for (int i = 0; i < blockSize; ++i)
        inLeft[(size_t) i] = inRight[(size_t) i] = 0.5f * (float) std::sin (i * 0.031);
    float* inputs[] { inLeft.data(), inRight.data() };
    float* outputs[] { outLeft.data(), outRight.data() };
    Steinberg::Vst::AudioBusBuffers in {}, out {};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = inputs;
    out.channelBuffers32 = outputs;
    Steinberg::Vst::ProcessData data {};
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;

    std::thread audio ([&] { EXPECT_EQ (processor->process (data), Steinberg::kResultOk); });
    audio.join();
    processor->release();

    float loudest = 0.0f;
    for (int i = 0; i < blockSize; ++i)
    {
        loudest = std::max (loudest, std::abs (outLeft[(size_t) i]));
        ASSERT_EQ (outRight[(size_t) i], outLeft[(size_t) i]) << "sample " << i;
    }
    EXPECT_GT (loudest, 0.3f) << "the dry guitar must pass, not silence";
    p->releaseResources();
}

// The LV2's presets as a host lists them: the five starting points, numbered in
// the editor's order, each setting the sound it names and leaving the output
// level, the gate and the MIDI assignments as they were.
TEST (HostLv2, PresetsAreTheFiveStartingPointsWithTheirValues)
{
    struct Row
    {
        const char* name;
        float x, y, window, feedback, dirt, tone, mix, mode;
    };
    // clang-format off
    const Row rows[] {
        { "1. Melted tape",        0.35f, 0.80f, 220.0f, 0.28f, 0.08f, 0.72f, 0.70f, 0 },
        { "2. Reverse cloud",      0.43f, 0.90f, 350.0f, 0.35f, 0.12f, 0.68f, 0.85f, 1 },
        { "3. Broken arcade",      0.82f, 0.90f,  95.0f, 0.20f, 0.22f, 0.82f, 0.90f, 2 },
        { "4. Alien transmission", 0.70f, 0.85f, 160.0f, 0.48f, 0.50f, 0.60f, 0.80f, 3 },
        { "5. Slow collapse",      0.04f, 1.00f, 520.0f, 0.18f, 0.05f, 0.45f, 1.00f, 0 },
    };
    // clang-format on
    auto p = load (Format::lv2);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);
    ASSERT_EQ (p->getNumPrograms(), (int) std::size (rows));

    auto plain = [&] (const char* name) {
        for (const auto& e : expectedParameters)
            if (juce::String (e.name) == name)
                return e.minimum + find (*p, name)->getValue() * (e.maximum - e.minimum);
        ADD_FAILURE() << name;
        return 0.0f;
    };
    for (int program = 0; program < p->getNumPrograms(); ++program)
    {
        const auto name = p->getProgramName (program);
        SCOPED_TRACE (name);
        const auto* row = std::find_if (std::begin (rows), std::end (rows), [&] (const Row& r) { return name == r.name; });
        ASSERT_NE (row, std::end (rows)) << "a preset the editor does not offer";

        setPlain (*p, "Output (dB)", -24, 6, -6.0f);
        setPlain (*p, "Engage / Touch", 0, 1, 1.0f);
        setPlain (*p, "ccX", -1, 127, 21.0f);
        setPlain (*p, "Sync to Tempo", 0, 1, 1.0f);
        setPlain (*p, "Sync Division", 0, 7, 6.0f);
        process (*p, 1);
        p->setCurrentProgram (program);
        process (*p, 1); // the host learns restored values after a run
        pumpMessagesUntil ([&] { return std::abs (plain ("Mode") - row->mode) < 1.0e-3f && std::abs (plain ("X / Speed") - row->x) < 1.0e-4f; });

        const std::pair<const char*, float> expected[] {
            { "X / Speed", row->x },
            { "Y / Depth", row->y },
            { "Time / Slice (ms)", row->window },
            { "Feedback", row->feedback },
            { "Dirt", row->dirt },
            { "Tone", row->tone },
            { "Mix", row->mix },
            { "Mode", row->mode },
            { "Output (dB)", -6.0f },
            { "Engage / Touch", 1 },
            { "ccX", 21 },
            { "Sync to Tempo", 0 }, // the slice is the preset's own window
            { "Sync Division", 6 }, // kept for when sync is turned on again
        };
        for (const auto& [parameter, value] : expected)
            EXPECT_NEAR (plain (parameter), value, 1.0e-3f * std::max (1.0f, std::abs (value))) << parameter;
    }
    p->releaseResources();
}

int main (int argc, char** argv)
{
    keepTestsOffAnyDisplay();
    juce::ScopedJuceInitialiser_GUI framework;

    // The framework's LV2 host always searches ~/.lv2 and the system folders
    // (not LV2_PATH), and prefers the first bundle it finds with our URI, which
    // may be an installed copy. A home folder of our own whose ~/.lv2 links
    // only to the built bundle makes it load the build.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vorn-host-tests-" + juce::String ((int) ::getpid()));
    home.getChildFile (".lv2").createDirectory();
    juce::File (VORN_LV2_DIR).getChildFile ("VORN XY.lv2").createSymbolicLink (home.getChildFile (".lv2/VORN XY.lv2"), true);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    manager.reset();
    home.deleteRecursively (false);
    return result;
}
