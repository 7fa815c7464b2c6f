// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built VORN XY VST3 next to two LV2 delays from Debian's calf-plugins,
// all loaded through the framework's own plug-in hosting and fed the same
// noise at 48 kHz in 256-frame blocks, taking turns block by block. VORN XY
// runs with the gate held, in each of its four modes. Prints the cost per
// stereo frame and the ratios.
//
//   build/bench/vorn_peer_bench [path to "VORN XY.vst3"]
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int warmUpBlocks = (int) (6.0 * rate) / blockSize; // past VORN XY's whole history
constexpr int timedBlocks = (int) (10.0 * rate) / blockSize;
constexpr int rounds = 3;

struct Result
{
    juce::String name;
    double nsPerFrame;
};

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const juce::String& fileOrUri)
{
    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (fileOrUri))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, fileOrUri);
        if (found.isEmpty())
            continue;
        juce::String error;
        if (auto instance = formats.createPluginInstance (*found[0], rate, blockSize, error))
            return instance;
        std::fprintf (stderr, "could not instantiate %s: %s\n", fileOrUri.toRawUTF8(), error.toRawUTF8());
    }
    return nullptr;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64).equalsIgnoreCase (name))
            return param;
    return nullptr;
}

void setPlain (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
{
    if (auto* param = parameterNamed (p, name))
        param->setValueNotifyingHost (normalised);
    else
        std::fprintf (stderr, "no parameter \"%s\"\n", name.toRawUTF8());
}

// One prepared plug-in fed the shared noise block by block.
struct Runner
{
    juce::String name;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int offset = 0;
    double seconds = 0.0;

    // Processes the next block; only processBlock is timed.
    void step (const juce::AudioBuffer<float>& noise, bool timed)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, offset, blockSize);
        offset = (offset + blockSize) % (noise.getNumSamples() - blockSize);
        const auto start = std::chrono::steady_clock::now();
        plugin->processBlock (buffer, midi);
        if (timed)
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        midi.clear();
    }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    const juce::String vornPath = argc > 1 ? juce::String (argv[1])
                                           : juce::String (VORN_VST3_PATH);

    juce::AudioBuffer<float> noise (2, (int) rate * 4);
    juce::Random random (2024);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, 0.8f * (2.0f * random.nextFloat() - 1.0f));

    std::vector<std::unique_ptr<Runner>> runners;
    auto add = [&] (const juce::String& label, const juce::String& fileOrUri, auto setUp) {
        auto p = load (formats, fileOrUri);
        if (p == nullptr)
        {
            std::fprintf (stderr, "skipped %s (%s)\n", label.toRawUTF8(), fileOrUri.toRawUTF8());
            return;
        }
        p->setPlayConfigDetails (2, 2, rate, blockSize);
        p->prepareToPlay (rate, blockSize);
        setUp (*p);
        auto r = std::make_unique<Runner>();
        r->name = label;
        const int channels = std::max (2, std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()));
        r->buffer.setSize (channels, blockSize);
        r->plugin = std::move (p);
        runners.push_back (std::move (r));
    };

    add ("Calf Reverse Delay", "http://calf.sourceforge.net/plugins/ReverseDelay", [] (auto&) {});
    add ("Calf Vintage Delay", "http://calf.sourceforge.net/plugins/VintageDelay", [] (auto&) {});

    const char* modes[] { "Tape Warp", "Reverse", "Stutter", "Chaos" };
    for (int mode = 0; mode < 4; ++mode)
        add (juce::String ("VORN XY, ") + modes[mode], vornPath, [mode] (juce::AudioPluginInstance& p) {
            setPlain (p, "Engage / Touch", 1.0f);
            setPlain (p, "Mode", (float) mode / 3.0f);
            setPlain (p, "Y / Depth", 0.8f);
            setPlain (p, "X / Speed", 0.7f);
        });

    // The plug-ins take turns block by block, so that a busy machine slows all
    // of them alike; each round's cost per frame, and the lowest round kept.
    for (int b = 0; b < warmUpBlocks; ++b)
        for (auto& r : runners)
            r->step (noise, false);

    std::vector<Result> results;
    for (auto& r : runners)
        results.push_back ({ r->name, 1.0e30 });
    for (int round = 0; round < rounds; ++round)
    {
        for (auto& r : runners)
            r->seconds = 0.0;
        for (int b = 0; b < timedBlocks; ++b)
            for (auto& r : runners)
                r->step (noise, true);
        for (size_t i = 0; i < runners.size(); ++i)
            results[i].nsPerFrame = std::min (results[i].nsPerFrame, runners[i]->seconds / ((double) timedBlocks * blockSize) * 1.0e9);
    }
    for (auto& r : runners)
        r->plugin->releaseResources();

    if (results.empty())
        return 1;

    const double reverseDelay = results[0].name == "Calf Reverse Delay" ? results[0].nsPerFrame : 0.0;
    std::printf ("\n%-26s %12s %18s\n", "plug-in (48 kHz, 256)", "ns/frame", "vs Reverse Delay");
    for (const auto& r : results)
        std::printf ("%-26s %12.1f %17.2fx\n", r.name.toRawUTF8(), r.nsPerFrame,
                     reverseDelay > 0.0 ? r.nsPerFrame / reverseDelay : 0.0);
    return 0;
}
