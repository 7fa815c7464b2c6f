// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Reads and writes the "filterState" entry of the standalone's settings file for
// the end-to-end test, through the same framework classes the application uses.
//
//   vorn_state_tool get FILE                  print the parameters it restores, "id=value", sorted
//   vorn_state_tool set FILE id=value ...     store a state blob holding just these PARAMs
//   vorn_state_tool put FILE KEY TEXT         store TEXT verbatim under KEY
//
// Exit status: 0 done, 1 no such entry, 2 entry is no valid state blob, 64 usage.

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "StateBlob.h"

#include <iostream>

namespace
{
constexpr auto stateKey = "filterState";
constexpr auto stateType = StateBlob::rootTag;

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::String& path)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1; // saved explicitly below
    return std::make_unique<juce::PropertiesFile> (juce::File::getCurrentWorkingDirectory().getChildFile (path),
                                                   options);
}

int get (juce::PropertiesFile& settings)
{
    if (! settings.containsKey (stateKey))
        return 1;

    juce::MemoryBlock blob;

    if (! blob.fromBase64Encoding (settings.getValue (stateKey)))
        return 2;

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (xml == nullptr || ! xml->hasTagName (stateType))
        return 2;

    // What the blob means: the values a processor takes on when it loads it.
    VornProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    juce::StringArray lines;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            lines.add (ranged->getParameterID() + "="
                       + juce::String (processor.parameters.getRawParameterValue (ranged->getParameterID())->load()));

    lines.sort (false);

    for (auto& line : lines)
        std::cout << line << '\n';

    return 0;
}

int set (juce::PropertiesFile& settings, const juce::StringArray& assignments)
{
    juce::XmlElement state (stateType);

    for (auto& assignment : assignments)
    {
        if (! assignment.containsChar ('='))
            return 64;

        auto* param = state.createNewChildElement ("PARAM");
        param->setAttribute ("id", assignment.upToFirstOccurrenceOf ("=", false, false));
        param->setAttribute ("value", assignment.fromFirstOccurrenceOf ("=", false, false));
    }

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (state, blob);
    settings.setValue (stateKey, blob.toBase64Encoding());
    return settings.save() ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework; // PropertiesFile broadcasts changes

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    const auto usage = [] {
        std::cerr << "usage: vorn_state_tool get FILE | set FILE id=value ... | put FILE KEY TEXT\n";
        return 64;
    };

    if (args.size() < 2)
        return usage();

    const auto command = args[0];
    auto settings = openSettings (args[1]);
    args.removeRange (0, 2);

    if (command == "get" && args.isEmpty())
        return get (*settings);

    if (command == "set")
        return set (*settings, args);

    if (command == "put" && args.size() == 2)
    {
        settings->setValue (args[0], args[1]);
        return settings->save() ? 0 : 1;
    }

    return usage();
}
