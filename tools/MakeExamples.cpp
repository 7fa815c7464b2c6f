// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vorn-xy-examples DIR: writes the small example files the README's renderer
// commands use, made from the processor itself so they always load:
//   warm-tape.state  a sound saved as the standalone saves it
//   pad-moves.mid    a performance for it: a held note on the touch gate and
//                    a controller sweep for X, at 120 bpm

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vorn-xy-examples DIR\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    VornProcessor processor;
    processor.preset (0);
    processor.setParameter (ParamId::feedback, 0.45f);
    processor.setParameter (ParamId::dirt, 0.2f);
    processor.setParameter (ParamId::ccX, 74.0f);
    processor.setParameter (ParamId::ccTouch, 128.0f + 60.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (! dir.getChildFile ("warm-tape.state").replaceWithData (state.getData(), state.getSize()))
        return 1;

    // 480 ticks per quarter note at 120 bpm: 960 ticks a second.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.9 * 960);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 4.0 * 960);
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5.0 * 960);
    for (int i = 0; i <= 26; ++i)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 74, 127 - i * 4), (5.0 + i * 0.1) * 960);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 7.6 * 960);
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    auto midiFile = dir.getChildFile ("pad-moves.mid");
    midiFile.deleteFile();
    juce::FileOutputStream out (midiFile);
    return out.openedOk() && midi.writeTo (out) ? 0 : 1;
}
