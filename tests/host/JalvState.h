// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <initializer_list>
#include <utility>

/** Writes an LV2 state folder for `jalv -l DIR` holding the blob the plug-in
    itself would save with these parameter values; parameters not named take
    their defaults on loading. Returns 0, or 1 with a message. */
inline int writeJalvState (const juce::File& dir, std::initializer_list<std::pair<const char*, double>> values)
{
    juce::XmlElement root ("VORN_XY");
    for (auto [id, value] : values)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);

    // The LV2 wrapper keeps the blob as a string property in the framework's
    // own base-64 form.
    const auto state = juce::String ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                     "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                     "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                     "<> a pset:Preset ;\n"
                                     "  lv2:appliesTo <urn:vorn:xy> ;\n"
                                     "  state:state [ <urn:vorn:xy:StateString> \"")
                       + blob.toBase64Encoding() + "\" ] .\n";

    const auto manifest = juce::String ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                        "<state.ttl> a pset:Preset ; lv2:appliesTo <urn:vorn:xy> ; rdfs:seeAlso <state.ttl> .\n");

    if (! dir.createDirectory() || ! dir.getChildFile ("state.ttl").replaceWithText (state)
        || ! dir.getChildFile ("manifest.ttl").replaceWithText (manifest))
    {
        std::fprintf (stderr, "cannot write %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
