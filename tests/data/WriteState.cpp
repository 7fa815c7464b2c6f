// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Writes the state a released build saves with every parameter away from its
// default: linked against that release's shared code (see README.md), never
// built with the current sources.
//
//   write-state FILE

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

int main (int argc, char** argv)
{
    if (argc != 2)
        return 64;

    juce::ScopedJuceInitialiser_GUI framework;
    VornProcessor processor;

    const std::pair<const char*, float> values[] = {
        { "x", 0.125f },
        { "y", 0.25f },
        { "window", 333.5f },
        { "feedback", 0.8f },
        { "dirt", 0.6f },
        { "tone", 0.2f },
        { "mix", 0.3f },
        { "output", -7.5f },
        { "mode", 3.0f },
        { "engage", 1.0f },
        { "touchInvert", 1.0f },
        { "ccX", 12.0f },
        { "ccY", 127.0f },
        { "ccTouch", -1.0f },
    };
    for (const auto& [id, value] : values)
        processor.setParameter (id, value);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return juce::File (juce::CharPointer_UTF8 (argv[1])).replaceWithData (blob.getData(), blob.getSize()) ? 0 : 1;
}
