// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Helper of jalv-test.sh, so the shell script needs no other language:
//   vorn_jalv_probe state DIR   writes an LV2 state directory (manifest.ttl,
//                               state.ttl) for jalv -l: touch on note 60, and
//                               y and mix at 1 so the warp is plain to hear
//   vorn_jalv_probe compare WAV checks a recording of [input, out L, out R]
//                               in 256-frame blocks: dry blocks equal the
//                               input, blocks while the note is held differ

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

#include "JalvState.h"

namespace
{
int writeState (const juce::File& dir)
{
    return writeJalvState (dir, { { "ccTouch", 188.0 }, { "y", 1.0 }, { "mix", 1.0 } });
}

int compare (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels != 3 || reader->lengthInSamples < 48000)
    {
        std::fprintf (stderr, "unexpected recording %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (3, length);
    reader->read (&audio, 0, length, 0, true, true);

    const int block = 256;
    int dry = 0, wet = 0;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    juce::String pattern;

    for (int start = 0; start + block <= length; start += block)
    {
        float difference = 0.0f;
        for (int i = start; i < start + block; ++i)
        {
            const float in = audio.getSample (0, i);
            inputPeak = std::max (inputPeak, std::abs (in));
            for (int ch = 1; ch < 3; ++ch)
            {
                outputPeak = std::max (outputPeak, std::abs (audio.getSample (ch, i)));
                difference = std::max (difference, std::abs (audio.getSample (ch, i) - in));
            }
        }

        // 16-bit files: equal samples stay equal, so one step is the bar.
        const bool same = difference <= 1.5f / 32768.0f;
        (same ? dry : wet) += 1;
        pattern << (same ? "=" : "x");
    }

    const int blocks = dry + wet;
    std::printf ("input peak %.3f, output peak %.3f, %d blocks: %d dry, %d warped\n%s\n",
                 inputPeak, outputPeak, blocks, dry, wet, pattern.toRawUTF8());

    // A half-second note in every second: about half the blocks, plus the fade.
    const bool ok = inputPeak > 0.1f && outputPeak > 0.1f && dry >= blocks / 5 && wet >= blocks / 5;
    std::printf ("%s\n", ok ? "audio flows, dry when idle and warped while the note is held"
                            : "FAIL: expected dry and warped blocks in the recording");
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "state")
        return writeState (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    if (argc == 3 && juce::String (argv[1]) == "compare")
        return compare (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    std::fprintf (stderr, "usage: %s state DIR | compare WAV\n", argv[0]);
    return 2;
}
