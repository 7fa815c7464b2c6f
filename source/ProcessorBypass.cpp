// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Host bypass. Both plug-in wrappers call processBlockBypassed while the host
// bypasses the plug-in (the VST3's bypass parameter, the LV2 `enabled` port),
// since the processor declares no bypass parameter of its own. Switching
// either way crossfades between the effect and the dry input over 10 ms.
// While bypassed the effect keeps running on the input and its output is
// dropped: the history, segments, filters and feedback stay as they would be
// engaged, so switching back fades into the live effect, never into a stale
// recording.
#include "Peaks.h"
#include "PluginProcessor.h"

namespace
{
// The changes of a host that times none: each arrived before the block.
struct NoTimedChanges final : TimedParameterChanges
{
    int nextFrame() const noexcept override { return none; }
    void applyUpTo (int) noexcept override {}
};
} // namespace

void VornProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    NoTimedChanges untimed;
    processFaded (buffer, midi, true, untimed);
}

void VornProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    NoTimedChanges untimed;
    processFaded (buffer, midi, false, untimed);
}

void VornProcessor::processBlockWithTimedChanges (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                  TimedParameterChanges& changes)
{
    processFaded (buffer, midi, true, changes);
}

void VornProcessor::processBlockBypassedWithTimedChanges (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                          TimedParameterChanges& changes)
{
    processFaded (buffer, midi, false, changes);
}

void VornProcessor::prepareBypass (double sampleRate, int maximumBlock)
{
    bypassFade.prepare (sampleRate);
    // Bounded whatever maximum the host announces (2^26 frames would hold
    // 512 MB): a longer block switches without a fade, as below.
    bypassWet.setSize (2, std::clamp (maximumBlock, 256, 32768));
}

void VornProcessor::processFaded (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool engaged,
                                  TimedParameterChanges& changes)
{
    const int channels = buffer.getNumChannels(), numSamples = buffer.getNumSamples();

    if (bypassFade.settled (engaged) && engaged)
    {
        runEffect (buffer, midi, changes);
        return;
    }
    // A block longer than prepared leaves no room for a copy: the effect
    // engaged, the dry input bypassed, without a fade.
    if (channels == 0 || channels > bypassWet.getNumChannels() || numSamples > bypassWet.getNumSamples())
    {
        if (engaged)
            runEffect (buffer, midi, changes);
        else
            midi.clear();
        return;
    }

    // The effect on a copy, so that the dry input stays in the buffer; a view
    // of the copy's first samples (no allocation for two channels).
    for (int ch = 0; ch < channels; ++ch)
        bypassWet.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    juce::AudioBuffer<float> wet (bypassWet.getArrayOfWritePointers(), channels, numSamples);
    const float meterBefore = outputLevel.load();
    runEffect (wet, midi, changes);

    float* const* out = buffer.getArrayOfWritePointers();
    const float* const* effect = wet.getArrayOfReadPointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float share = bypassFade.next (engaged);
        for (int ch = 0; ch < channels; ++ch)
            out[ch][i] = (1.0f - share) * out[ch][i] + share * effect[ch][i]; // either, exactly, at the ends
    }

    // The meter shows what leaves the plug-in.
    const float peak = peaks::finitePeak (out[0], out[channels > 1 ? 1 : 0], numSamples, 0.0f);
    outputLevel.store (std::max (peak, meterBefore * 0.85f));
}
