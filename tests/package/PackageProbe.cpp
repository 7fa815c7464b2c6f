// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Loads an installed VST3 bundle by path and the LV2 by URI (found first in
// ~/.lv2, which the caller points at the installed folder), through the
// framework's plug-in hosting, and
// plays a held, warped second through each: what a host on a machine with the
// package installed would get.
//   vorn_package_probe VST3_BUNDLE
// Prints one line per format; exits 1 if either fails to load or to sound.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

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

// A second of a 220 Hz sine with the gate held in Reverse: the output must differ
// from the dry input, so the plug-in ran, and stay finite.
bool sounds (juce::AudioPluginInstance& plugin)
{
    // Prepared first: the framework's LV2 host re-instantiates the plug-in in
    // prepareToPlay and restores its control ports from what they held, which
    // a value set just before has not reached yet.
    plugin.prepareToPlay (rate, blockSize);
    for (auto* p : plugin.getParameters())
    {
        const auto name = p->getName (64);
        if (name == "Engage / Touch")
            p->setValueNotifyingHost (1.0f);
        else if (name == "Mode")
            p->setValueNotifyingHost (1.0f / 3.0f);
    }
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double difference = 0.0;
    bool finite = true;
    for (int block = 0, n = 0; block < (int) rate / blockSize; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * n / rate));
        juce::AudioBuffer<float> dry (buffer);
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                finite = finite && std::isfinite (buffer.getSample (ch, i));
                difference += std::abs (buffer.getSample (ch, i) - dry.getSample (ch, i));
            }
    }
    plugin.releaseResources();
    return finite && difference > 1.0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s VST3_BUNDLE\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    int failures = 0;
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());
        formats.addFormat (new juce::LV2PluginFormat());
        for (const auto& what : juce::StringArray { argv[1], "urn:vorn:xy" })
        {
            auto plugin = load (formats, what);
            const bool ok = plugin != nullptr && sounds (*plugin);
            std::printf ("%s: %s%s\n", what.toRawUTF8(), ok ? "loaded and warped the sound" : "FAILED",
                         plugin != nullptr ? (" (" + plugin->getPluginDescription().pluginFormatName + " " + plugin->getName() + ")").toRawUTF8() : "");
            failures += ok ? 0 : 1;
        }
    }
    return failures == 0 ? 0 : 1;
}
