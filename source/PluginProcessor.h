// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "Parameters.h"
#include "TempoGrid.h"
#include "TimedParameterChanges.h"
#include "WarpEngine.h"

/** Codes stored in VornProcessor::learnTarget. */
namespace LearnTarget
{
enum : std::int32_t
{
    none = 0,
    x = 1,
    y = 2,
    touch = 3
};
}

/** The host-facing processor: parameters, the sample-accurate block loop that
    feeds the warp engine, MIDI learn and mapping, state and presets. */
class VornProcessor : public juce::AudioProcessor,
                      public TimedParameterProcessor
{
public:
    VornProcessor();
    ~VornProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /** processBlock with the host's parameter changes applied at their frames:
        the runs of frames are split there as at MIDI messages. */
    void processBlockWithTimedChanges (juce::AudioBuffer<float>&, juce::MidiBuffer&, TimedParameterChanges&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Restores from a state blob exactly as setStateInformation does, for
        callers that must report a refusal: false when the blob was refused and
        nothing changed. Takes the raw bytes of a saved ".state" file as well. */
    bool loadState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    /** The current parameter values as one engine snapshot. */
    WarpEngine::Controls controls() const;

    /** Applies one incoming message: learn, display fields, mappings. Audio thread. */
    void midi (const juce::MidiMessage& message);

    /** Stops any learn and unassigns X, Y and Touch. Message thread. */
    void clearMappings();

    /** Writes a plain value to a parameter and notifies the host; unknown IDs are skipped.
        (Hiding the base's long-deprecated index overload is intended.) */
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Woverloaded-virtual")
    void setParameter (const juce::String& parameterId, float plainValue);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    /** Applies one of the five starting points; the index is clamped to 0..4. */
    void preset (int index);

    struct Preset
    {
        const char* name;
        float x, y, window, feedback, dirt, tone, mix;
        std::int32_t mode;
    };
    static const std::array<Preset, 5> presets;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<std::int32_t> learnTarget { LearnTarget::none };
    std::atomic<std::int32_t> lastCcNumber { -1 };
    std::atomic<std::int32_t> lastCcValue { 0 };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
    // The host's tempo in the last block, 0 when it reported none (the
    // editor shows whether sync can act).
    std::atomic<float> hostTempo { 0.0f };
    WarpEngine engine;

private:
    // Bound once the tree above is built.
    const BoundParameters param { parameters };

    // The right output of a mono bus: computed, counted by the meter, not
    // stored. Sized in prepareToPlay; longer blocks go to the engine in pieces.
    std::vector<float> monoRight;

    // Where this block lies on the song's grid; audio thread only.
    TempoGrid grid;
    TempoGrid::Transport transport() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornProcessor)
};
