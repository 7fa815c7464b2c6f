// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built VORN XY VST3 next to two LV2 delays from Debian's calf-plugins,
// all loaded through the framework's own plug-in hosting and fed the same
// noise at 48 kHz in 256-frame blocks. VORN XY runs with the gate held, in each
// of its four modes. Prints the cost per stereo frame and the ratios.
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

// Cost per stereo frame of a prepared plug-in on the shared noise.
double measure (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& noise)
{
    const int channels = std::max (2, std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    int offset = 0;
    auto next = [&]
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, offset, blockSize);
        offset = (offset + blockSize) % (noise.getNumSamples() - blockSize);
    };

    for (int b = 0; b < warmUpBlocks; ++b)
    {
        next();
        p.processBlock (buffer, midi);
    }

    double best = 1.0e30;
    for (int r = 0; r < rounds; ++r)
    {
        double seconds = 0.0;
        for (int b = 0; b < timedBlocks; ++b)
        {
            next(); // copying the input is not timed
            const auto start = std::chrono::steady_clock::now();
            p.processBlock (buffer, midi);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            midi.clear();
        }
        best = std::min (best, seconds / ((double) timedBlocks * blockSize) * 1.0e9);
    }
    return best;
}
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

    std::vector<Result> results;
    auto run = [&] (const juce::String& label, const juce::String& fileOrUri, auto setUp)
    {
        auto p = load (formats, fileOrUri);
        if (p == nullptr)
        {
            std::fprintf (stderr, "skipped %s (%s)\n", label.toRawUTF8(), fileOrUri.toRawUTF8());
            return;
        }
        p->setPlayConfigDetails (2, 2, rate, blockSize);
        p->prepareToPlay (rate, blockSize);
        setUp (*p);
        results.push_back ({ label, measure (*p, noise) });
        p->releaseResources();
    };

    run ("Calf Reverse Delay", "http://calf.sourceforge.net/plugins/ReverseDelay", [] (auto&) {});
    run ("Calf Vintage Delay", "http://calf.sourceforge.net/plugins/VintageDelay", [] (auto&) {});

    const char* modes[] { "Tape Warp", "Reverse", "Stutter", "Chaos" };
    for (int mode = 0; mode < 4; ++mode)
        run (juce::String ("VORN XY, ") + modes[mode], vornPath, [mode] (juce::AudioPluginInstance& p)
             {
                 setPlain (p, "Engage / Touch", 1.0f);
                 setPlain (p, "Mode", (float) mode / 3.0f);
                 setPlain (p, "Y / Depth", 0.8f);
                 setPlain (p, "X / Speed", 0.7f);
             });

    if (results.empty())
        return 1;

    const double reverseDelay = results[0].name == "Calf Reverse Delay" ? results[0].nsPerFrame : 0.0;
    std::printf ("\n%-26s %12s %18s\n", "plug-in (48 kHz, 256)", "ns/frame", "vs Reverse Delay");
    for (const auto& r : results)
        std::printf ("%-26s %12.1f %17.2fx\n", r.name.toRawUTF8(), r.nsPerFrame,
                     reverseDelay > 0.0 ? r.nsPerFrame / reverseDelay : 0.0);
    return 0;
}
