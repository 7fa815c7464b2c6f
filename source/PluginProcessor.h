// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "BypassFade.h"
#include "GridRestarts.h"
#include "LiveTempo.h"
#include "Parameters.h"
#include "TempoGrid.h"
#include "TimedParameterChanges.h"
#include "UserPresets.h"
#include "engine/WarpEngine.h"

/** Codes stored in VornProcessor::learnTarget. */
namespace LearnTarget
{
enum : std::int32_t
{
    none = 0,
    x = 1,
    y = 2,
    touch = 3,
    // The stage controls, learned from a controller or a note like Touch.
    tap = 4,
    nextPreset = 5,
    previousPreset = 6
};
}

/** Where the tempo that sync follows comes from, in order of priority. */
namespace TempoSource
{
enum : std::int32_t
{
    none = 0,
    host = 1,
    midiClock = 2,
    taps = 3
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
    /** The host's bypass (the VST3's, the LV2 `enabled` port): a crossfade to
        the dry input while the engine runs on (ProcessorBypass.cpp). */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /** processBlock and processBlockBypassed with the host's parameter changes
        applied at their frames: the runs of frames are split there as at MIDI
        messages (ProcessorBypass.cpp). */
    void processBlockWithTimedChanges (juce::AudioBuffer<float>&, juce::MidiBuffer&, TimedParameterChanges&) override;
    void processBlockBypassedWithTimedChanges (juce::AudioBuffer<float>&, juce::MidiBuffer&, TimedParameterChanges&) override;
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
        Mode mode;
    };
    static const std::array<Preset, 5> presets;

    /** Selects a preset as the editor's menu and a program change do: 0 to 4
        the factory ones, then the user presets in name order; an index with
        no preset does nothing (false). Safe on the audio thread: the user
        presets' sounds are read from a table the message thread filled. */
    bool selectPreset (int index);

    /** The preset last selected (factory, then user), or -1. */
    std::atomic<std::int32_t> currentPreset { -1 };

    //==============================================================================
    // The player's own presets (message thread). The table the audio thread
    // reads is refilled from the folder here, at construction and whenever the
    // folder changes.
    void refreshUserPresets (const juce::String& renamedFrom = {}, const juce::String& renamedTo = {});
    /** Refreshes when the folder changed since the last refresh (another
        instance or program saved there); a timer calls it every two seconds. */
    void refreshUserPresetsIfChanged();
    /** Counts the refreshes, so that a view knows when to rebuild its list. */
    int userPresetGeneration = 0;
    /** The current preset's name when it is a user preset, else empty. */
    juce::String currentUserPresetName() const;
    const std::vector<UserPresets::Preset>& userPresets() const noexcept { return userPresetList; }
    const juce::StringArray& userPresetNotices() const noexcept { return userPresetSkipped; }
    /** Each returns an empty string on success, else what went wrong. */
    juce::String saveUserPreset (const juce::String& name);
    juce::String renameUserPreset (const juce::String& from, const juce::String& to);
    juce::String deleteUserPreset (const juce::String& name);
    /** The current sound, as a user preset holds it. */
    UserPresets::Sound currentSound() const;

    //==============================================================================
    /** A tap from the editor's TAP button (message thread). */
    void tap();

    /** The tapped tempo, 0 when there is none; kept in the state. */
    std::atomic<double> tappedTempo { 0.0 };

    /** Assignments of the stage controls: a controller number 0..127 or a note
        128 + 0..127, -1 for none; kept in the state. A controller acts at a
        value of 64 or more, a note at its note-on, so a foot switch's release
        does nothing. */
    std::atomic<std::int32_t> tapCode { -1 }, nextPresetCode { -1 }, previousPresetCode { -1 };

    /** Program changes 0..127 on any channel select presets; kept in the state. */
    std::atomic<bool> programChanges { true };

    /** One of TempoSource, as of the last block. */
    std::atomic<std::int32_t> tempoSource { TempoSource::none };

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<std::int32_t> learnTarget { LearnTarget::none };
    std::atomic<std::int32_t> lastCcNumber { -1 };
    std::atomic<std::int32_t> lastCcValue { 0 };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
    // The tempo sync followed in the last block, from the host, a MIDI clock
    // or taps (tempoSource says which), 0 when there was none (the editor
    // shows whether sync can act).
    std::atomic<float> hostTempo { 0.0f };
    WarpEngine engine;

private:
    // Bound once the tree above is built.
    const BoundParameters param { parameters };

    // The right output of a mono bus: computed, counted by the meter, not
    // stored. Sized in prepareToPlay, at most 4096 frames; longer blocks go to
    // the engine in pieces.
    std::vector<float> monoRight;

    // Where this block lies on the song's grid; audio thread only.
    TempoGrid grid;
    GridRestarts restarts;
    TempoGrid::Transport transport() const noexcept;

    // Tempo where the host gives none; audio thread only, but for editorTaps.
    MidiClock midiClock;
    TapTempo midiTaps, editorTaps;
    double samplesDone = 0.0; // since prepareToPlay: the clock of MIDI times
    double blockStart = 0.0;
    TempoGrid::Transport liveTransport (const TempoGrid::Transport& host) noexcept;
    void stageControl (int target, double samplePosition);

    void writeSound (const UserPresets::Sound&);
    UserPresets::Table userPresetTable;
    std::vector<UserPresets::Preset> userPresetList;
    juce::StringArray userPresetSkipped;

    // Picks up presets that another instance or program saved.
    struct FolderWatch : juce::Timer
    {
        explicit FolderWatch (VornProcessor& p) : owner (p) {}
        void timerCallback() override;
        VornProcessor& owner;
        std::int64_t seen = -1; // the folder's change time, in nanoseconds
    };
    FolderWatch folderWatch { *this };

    // The effect on a block in place: the sample-accurate loop, host parameter
    // changes applied as it reaches their frames.
    void runEffect (juce::AudioBuffer<float>&, juce::MidiBuffer&, TimedParameterChanges&);

    // Host bypass (ProcessorBypass.cpp): the effect runs on a copy of the
    // input while the output fades between it and the dry input.
    void prepareBypass (double sampleRate, int maximumBlock);
    void processFaded (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool engaged, TimedParameterChanges&);
    BypassFade bypassFade;
    juce::AudioBuffer<float> bypassWet;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornProcessor)
};
