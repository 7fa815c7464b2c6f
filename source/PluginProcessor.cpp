// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginProcessor.h"

#include "Peaks.h"
#include "PluginEditor.h"
#include "StateBlob.h"

#include <cmath>
#include <limits>

namespace
{
// Root attributes of the saved state beside the parameters: settings a host
// need not automate. A state without them (saved before they existed) loads
// their defaults.
namespace StateField
{
constexpr const char* tapTempo = "tapTempo";
constexpr const char* tapCode = "tapCode";
constexpr const char* nextPresetCode = "nextPresetCode";
constexpr const char* previousPresetCode = "previousPresetCode";
constexpr const char* programChanges = "programChanges";
} // namespace StateField

bool isTimingMessage (const juce::uint8* data, int size)
{
    // Clock, Start, Continue, Stop (one byte) and Song Position Pointer.
    return size >= 1 && (data[0] == 0xf8 || data[0] == 0xfa || data[0] == 0xfb || data[0] == 0xfc || (data[0] == 0xf2 && size == 3));
}
} // namespace

// clang-format off
const std::array<VornProcessor::Preset, 5> VornProcessor::presets { {
    { "Melted tape",        0.35f, 0.80f, 220.0f, 0.28f, 0.08f, 0.72f, 0.70f, Mode::tapeWarp },
    { "Reverse cloud",      0.43f, 0.90f, 350.0f, 0.35f, 0.12f, 0.68f, 0.85f, Mode::reverse },
    { "Broken arcade",      0.82f, 0.90f,  95.0f, 0.20f, 0.22f, 0.82f, 0.90f, Mode::stutter },
    { "Alien transmission", 0.70f, 0.85f, 160.0f, 0.48f, 0.50f, 0.60f, 0.80f, Mode::chaos },
    { "Slow collapse",      0.04f, 1.00f, 520.0f, 0.18f, 0.05f, 0.45f, 1.00f, Mode::tapeWarp },
} };
// clang-format on

VornProcessor::VornProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, StateBlob::rootTag, layout())
{
    refreshUserPresets();
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        folderWatch.startTimer (2000);
}

VornProcessor::~VornProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VornProcessor::layout() { return parameterLayout(); }

const juce::String VornProcessor::getName() const { return "VORN XY"; }

void VornProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    engine.prepare (sampleRate);
    grid.reset();
    midiClock.reset();
    samplesDone = blockStart = 0.0;
    restarts.reset();
    // Bounded whatever the host announces: a mono bus goes through it in pieces.
    monoRight.assign ((size_t) std::clamp (samplesPerBlock, 256, 4096), 0.0f);
    prepareBypass (sampleRate, samplesPerBlock);
    setLatencySamples (0);
}

void VornProcessor::releaseResources() {}

// Input and output must have the same layout, mono or stereo, because processBlock works in place
// on the channels it is given.
bool VornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

// Copies the parameters into one plain struct, so that a run of frames is processed with values
// that do not change halfway.
WarpEngine::Controls VornProcessor::controls() const
{
    WarpEngine::Controls c;
    c.x = param.x.value();
    c.y = param.y.value();
    c.window = param.window.value();
    c.feedback = param.feedback.value();
    c.dirt = param.dirt.value();
    c.tone = param.tone.value();
    c.mix = param.mix.value();
    c.output = param.output.value();
    c.engage = param.engage.value();
    c.mode = (std::int32_t) param.mode.value();
    return c;
}

void VornProcessor::runEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, TimedParameterChanges& changes)
{
    juce::ScopedNoDenormals noDenormals;

    // Changes at the first frame count for the whole block's set-up (sync, division).
    changes.applyUpTo (0);
    int nextChange = changes.nextFrame();

    // The play head is read once per block. With sync on and a tempo, the
    // slice follows it; with the song playing too, segments restart on its
    // grid, and the runs of frames are split there as at MIDI messages.
    //
    // The block's timing messages are read first: its clocks place the song
    // position at its first sample as well as later ones.
    blockStart = samplesDone;
    samplesDone += buffer.getNumSamples();
    for (const auto entry : midiMessages)
        if (entry.numBytes <= 3 && isTimingMessage (entry.data, entry.numBytes))
            midiClock.message (entry.data, entry.numBytes, blockStart + entry.samplePosition, engine.sampleRate());
    midiClock.expire (blockStart, engine.sampleRate());

    const auto host = liveTransport (transport());
    if (param.sync.value() > 0.5f)
        grid.beginBlock (host, (int) param.division.value(), engine.sampleRate(), buffer.getNumSamples());
    else
        grid.reset();
    hostTempo.store (TempoGrid::usableTempo (host.bpm) ? (float) host.bpm : 0.0f);

    const auto snapshot = [this] {
        auto s = controls();
        if (grid.hasTempo())
            s.window = (float) grid.windowMilliseconds();
        return s;
    };

    auto c = snapshot();
    auto message = midiMessages.cbegin();
    const auto messagesEnd = midiMessages.cend();

    const int numChannels = buffer.getNumChannels();
    if (numChannels == 0)
    {
        midiMessages.clear();
        return;
    }

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    const int numSamples = buffer.getNumSamples();

    // A non-finite input is silence to the engine, and so to the meter.
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;

    restarts.beginBlock (grid, engine);
    int restart = restarts.next();

    // The frames up to the next MIDI message, host parameter change or grid
    // restart share one snapshot and one segment: the engine takes them as one run.
    for (int i = 0; i < numSamples;)
    {
        if (nextChange <= i)
        {
            changes.applyUpTo (i);
            nextChange = changes.nextFrame();
            c = snapshot();
        }

        for (; message != messagesEnd && (*message).samplePosition <= i; ++message)
        {
            const auto entry = *message;
            // Only short messages can mean anything here; building a longer one
            // (SysEx) would allocate on the audio thread.
            if (entry.numBytes > 0 && entry.numBytes <= 3)
                midi (juce::MidiMessage (entry.data, entry.numBytes, (double) entry.samplePosition));
            c = snapshot();
        }

        if (i == restart)
        {
            restarts.restartAt (i, grid, engine);
            restart = restarts.next();
        }

        GridRestarts::beforeRun (engine);

        int end = message != messagesEnd ? std::min (numSamples, (*message).samplePosition) : numSamples;
        end = std::min ({ end, restart, nextChange });
        end = i + GridRestarts::framesToSegmentEnd (engine, end - i);

        inputPeak = peaks::finitePeak (left + i, right + i, end - i, inputPeak);

        if (numChannels > 1)
        {
            engine.process (left + i, right + i, left + i, right + i, end - i, c);
            outputPeak = peaks::finitePeak (left + i, right + i, end - i, outputPeak);
        }
        else if (monoRight.empty()) // not prepared: frame by frame
        {
            for (int j = i; j < end; ++j)
            {
                const auto out = engine.process ({ left[j], left[j] }, c);
                left[j] = out[0];
                outputPeak = std::max (outputPeak, std::max (std::abs (out[0]), std::abs (out[1])));
            }
        }
        else
        {
            for (int j = i; j < end;)
            {
                const int length = std::min (end - j, (int) monoRight.size());
                engine.process (left + j, left + j, left + j, monoRight.data(), length, c);
                outputPeak = peaks::finitePeak (left + j, monoRight.data(), length, outputPeak);
                j += length;
            }
        }
        i = end;
    }

    restarts.endBlock (numSamples);

    inputLevel.store (std::max (inputPeak, inputLevel.load() * 0.85f));
    outputLevel.store (std::max (outputPeak, outputLevel.load() * 0.85f));

    midiMessages.clear();
}

TempoGrid::Transport VornProcessor::liveTransport (const TempoGrid::Transport& host) noexcept
{
    // The host's tempo when it has one, then a MIDI clock, then taps.
    if (TempoGrid::usableTempo (host.bpm))
    {
        tempoSource.store (TempoSource::host);
        return host;
    }

    TempoGrid::Transport t;
    const double clockBpm = midiClock.bpm (engine.sampleRate());
    if (midiClock.hasTempo() && TempoGrid::usableTempo (clockBpm))
    {
        t.bpm = clockBpm;
        // Until the first clock after Start the song has not begun: the grid
        // locks from the first block that starts at or after it.
        const double ppq = midiClock.quarters (blockStart);
        t.playing = t.hasPosition = midiClock.playing() && ppq >= 0.0;
        t.ppq = ppq;
        tempoSource.store (TempoSource::midiClock);
        return t;
    }

    t.bpm = tappedTempo.load();
    tempoSource.store (TempoGrid::usableTempo (t.bpm) ? TempoSource::taps : TempoSource::none);
    return t;
}

// Collects what the host reports about its transport. Hosts may leave out any part of it: a
// missing tempo becomes 0, and hasPosition is set only together with a real position. It is called
// from processBlock, the one place where a play head's position may be asked for.
TempoGrid::Transport VornProcessor::transport() const noexcept
{
    TempoGrid::Transport t;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            t.bpm = position->getBpm().orFallback (0.0);
            t.playing = position->getIsPlaying();
            if (const auto ppq = position->getPpqPosition())
            {
                t.hasPosition = true;
                t.ppq = *ppq;
            }
        }
    }
    return t;
}

double VornProcessor::getTailLengthSeconds() const { return 5.0; }
bool VornProcessor::acceptsMidi() const { return true; }
bool VornProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* VornProcessor::createEditor() { return new VornEditor (*this); }
bool VornProcessor::hasEditor() const { return true; }

// Presets are not offered as host programs; the editor's preset box applies them. One nameless
// program is reported because some hosts cannot cope with none.
int VornProcessor::getNumPrograms() { return 1; }
int VornProcessor::getCurrentProgram() { return 0; }
void VornProcessor::setCurrentProgram (int) {}
const juce::String VornProcessor::getProgramName (int) { return {}; }
void VornProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void VornProcessor::setParameter (const juce::String& parameterId, float plainValue)
{
    if (auto* p = parameters.getParameter (parameterId))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

void VornProcessor::midi (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();

    // A program change on any channel selects a preset, as the editor's menu does.
    if (data != nullptr && size == 2 && (data[0] & 0xf0) == 0xc0 && (data[1] & 0x80) == 0)
    {
        if (programChanges.load())
            selectPreset (data[1]);
        return;
    }

    // Notes and controllers need their two data bytes; truncated or malformed
    // messages are ignored without effect.
    if (data == nullptr || size < 3 || ((data[1] | data[2]) & 0x80) != 0)
        return;

    const int status = data[0] & 0xf0;

    std::atomic<std::int32_t>* const stageCodes[] { &tapCode, &nextPresetCode, &previousPresetCode };
    constexpr std::int32_t stageTargets[] { LearnTarget::tap, LearnTarget::nextPreset, LearnTarget::previousPreset };

    // Whether a code is taken by another assignment than the one being learned.
    auto takenBesides = [&] (int code, const void* learning) {
        for (auto* c : stageCodes)
            if (c != learning && c->load() == code)
                return true;
        for (const auto* p : { &param.ccX, &param.ccY, &param.ccTouch })
            if (p != learning && (int) p->value() == code)
                return true;
        return false;
    };

    // The stage controls learn notes and controllers alike; a press acts.
    auto stage = [&] (int code, bool pressed) {
        const int target = learnTarget.load();
        for (size_t k = 0; k < std::size (stageCodes); ++k)
            if (target == stageTargets[k] && ! takenBesides (code, stageCodes[k]))
            {
                stageCodes[k]->store (code);
                learnTarget.store (LearnTarget::none);
                return;
            }
        if (pressed)
            for (size_t k = 0; k < std::size (stageCodes); ++k)
                if (stageCodes[k]->load() == code)
                    stageControl (stageTargets[k], message.getTimeStamp());
    };

    if (status == 0x80 || status == 0x90)
    {
        const int code = data[1] + 128;
        stage (code, status == 0x90 && data[2] > 0);

        if (learnTarget.load() == LearnTarget::touch && ! takenBesides (code, &param.ccTouch))
        {
            param.ccTouch.write ((float) code);
            learnTarget.store (LearnTarget::none);
        }

        if (code != (int) param.ccTouch.value())
            return;

        bool on = status == 0x90 && data[2] > 0;
        if (param.touchInvert.value() > 0.5f)
            on = ! on;

        param.engage.write (on ? 1.0f : 0.0f);
        return;
    }

    if (status != 0xb0)
        return;

    const int number = data[1];
    const int value = data[2];

    lastCcNumber.store (number);
    lastCcValue.store (value);

    stage (number, value >= 64);

    const int target = learnTarget.load();
    if (target >= LearnTarget::x && target <= LearnTarget::touch)
    {
        const BoundParameter* destination = target == LearnTarget::x   ? &param.ccX
                                            : target == LearnTarget::y ? &param.ccY
                                                                       : &param.ccTouch;
        if (! takenBesides (number, destination))
        {
            destination->write ((float) number);
            learnTarget.store (LearnTarget::none);
        }
    }

    if (number == (int) param.ccX.value())
        param.x.write ((float) value / 127.0f);

    if (number == (int) param.ccY.value())
        param.y.write ((float) value / 127.0f);

    if (number == (int) param.ccTouch.value())
    {
        bool on = value > 0;
        if (param.touchInvert.value() > 0.5f)
            on = value == 0;
        param.engage.write (on ? 1.0f : 0.0f);
    }
}

void VornProcessor::clearMappings()
{
    learnTarget.store (LearnTarget::none);
    param.ccX.write (-1.0f);
    param.ccY.write (-1.0f);
    param.ccTouch.write (-1.0f);
    for (auto* code : { &tapCode, &nextPresetCode, &previousPresetCode })
        code->store (-1);
}

void VornProcessor::stageControl (int target, double samplePosition)
{
    if (target == LearnTarget::tap)
    {
        if (midiTaps.tap ((blockStart + samplePosition) / engine.sampleRate()))
            tappedTempo.store (midiTaps.bpm());
        return;
    }

    // Next and previous run round the factory presets and the user's own.
    const int total = (int) presets.size() + userPresetTable.size();
    const int current = currentPreset.load();
    if (target == LearnTarget::nextPreset)
        selectPreset (current < 0 ? 0 : (current + 1) % total);
    else if (target == LearnTarget::previousPreset)
        selectPreset (current <= 0 ? total - 1 : std::min (current, total) - 1);
}

void VornProcessor::tap()
{
    if (editorTaps.tap (juce::Time::getMillisecondCounterHiRes() / 1000.0))
        tappedTempo.store (editorTaps.bpm());
}

//==============================================================================
void VornProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // A MIDI-held gate is never stored open: reloading must not leave it stuck on.
    if ((int) param.ccTouch.value() >= 0)
        for (auto child : state)
            if (child.getProperty ("id").toString() == ParamId::engage)
                child.setProperty ("value", false, nullptr);

    // The stage settings only where they differ from their defaults: a state
    // that uses none of them is the same as one saved before they existed.
    if (tappedTempo.load() > 0.0)
        state.setProperty (StateField::tapTempo, tappedTempo.load(), nullptr);
    for (const auto& [name, code] : { std::pair { StateField::tapCode, &tapCode },
                                      std::pair { StateField::nextPresetCode, &nextPresetCode },
                                      std::pair { StateField::previousPresetCode, &previousPresetCode } })
        if (code->load() >= 0)
            state.setProperty (name, code->load(), nullptr);
    if (! programChanges.load())
        state.setProperty (StateField::programChanges, 0, nullptr);

    StateBlob::write (state, destData);
}

// The host's call has no way to report failure, so the result of loadState is dropped here; a
// direct caller can use it.
void VornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool VornProcessor::loadState (const void* data, int sizeInBytes)
{
    juce::StringArray ids;
    for (const char* id : ParamId::all)
        ids.add (id);

    const auto xml = StateBlob::readXml (data, sizeInBytes);
    if (xml == nullptr)
        return false;
    const auto state = StateBlob::sanitised (*xml, ids);
    if (! state.isValid())
        return false;

    parameters.replaceState (state);

    // The settings beside the parameters; absent or unreadable, their defaults.
    auto field = [&xml] (const char* name, double fallback, double low, double high) {
        const auto v = StateBlob::finiteNumber (xml->getStringAttribute (name));
        return v && *v >= low && *v <= high ? *v : fallback;
    };
    const double tempo = field (StateField::tapTempo, 0.0, 0.0, TapTempo::fastestBpm);
    tappedTempo.store (TapTempo::valid (tempo) ? tempo : 0.0);
    auto code = [&field] (const char* name) { return (std::int32_t) std::floor (field (name, -1.0, -1.0, 255.0)); };
    tapCode.store (code (StateField::tapCode));
    nextPresetCode.store (code (StateField::nextPresetCode));
    previousPresetCode.store (code (StateField::previousPresetCode));
    programChanges.store (field (StateField::programChanges, 1.0, 0.0, 1.0) >= 0.5);

    if ((int) param.ccTouch.value() >= 0)
        param.engage.write (0.0f);
    return true;
}

void VornProcessor::preset (int index)
{
    index = juce::jlimit (0, (int) presets.size() - 1, index);
    const auto& row = presets[(size_t) index];
    // Sync off: the slice is the preset's own window, as it was designed;
    // the division stays for when the player turns sync on again.
    writeSound ({ row.x, row.y, row.window, row.feedback, row.dirt, row.tone, row.mix, (float) (int) row.mode, 0.0f,
                  std::numeric_limits<float>::quiet_NaN() });
    currentPreset.store (index);
}

bool VornProcessor::selectPreset (int index)
{
    if (index >= 0 && index < (int) presets.size())
    {
        preset (index);
        return true;
    }
    // The table holds the first presets that program changes reach; the
    // message thread may reach the rest in its own list.
    const int user = index - (int) presets.size();
    UserPresets::Sound sound;
    if (! userPresetTable.read (user, sound))
    {
        if (! juce::MessageManager::existsAndIsCurrentThread() || user < 0 || user >= (int) userPresetList.size())
            return false;
        sound = userPresetList[(size_t) user].sound;
    }
    writeSound (sound);
    currentPreset.store (index);
    return true;
}

namespace
{
/** The bound parameters of a sound, in UserPresets::soundIds' order. */
std::array<const BoundParameter*, UserPresets::soundIds.size()> soundParameters (const BoundParameters& p)
{
    return { &p.x, &p.y, &p.window, &p.feedback, &p.dirt, &p.tone, &p.mix, &p.mode, &p.sync, &p.division };
}
} // namespace

void VornProcessor::writeSound (const UserPresets::Sound& sound)
{
    // One gesture per parameter, as a player's own move would make; a value
    // that is not a number leaves its parameter alone.
    const auto targets = soundParameters (param);
    for (size_t k = 0; k < targets.size(); ++k)
    {
        if (std::isnan (sound[k]))
            continue;
        auto& p = *targets[k];
        p.object().beginChangeGesture();
        p.write (sound[k]);
        p.object().endChangeGesture();
    }
}

UserPresets::Sound VornProcessor::currentSound() const
{
    UserPresets::Sound sound {};
    const auto sources = soundParameters (param);
    for (size_t k = 0; k < sources.size(); ++k)
        sound[k] = sources[k]->value();
    return sound;
}

//==============================================================================
juce::String VornProcessor::currentUserPresetName() const
{
    const int user = currentPreset.load() - (int) presets.size();
    return user >= 0 && user < (int) userPresetList.size() ? userPresetList[(size_t) user].name : juce::String();
}

void VornProcessor::refreshUserPresets (const juce::String& renamedFrom, const juce::String& renamedTo)
{
    // The current preset is followed by name through a refresh (a rename
    // too); one that went away leaves none current.
    auto current = currentUserPresetName();
    if (current.isNotEmpty() && current == renamedFrom)
        current = renamedTo;

    const auto folder = UserPresets::directory();
    folderWatch.seen = UserPresets::changeTime (folder);
    auto found = UserPresets::scan (folder);
    // A skipped file is told once, not at every refresh.
    for (const auto& notice : found.notices)
        if (! userPresetSkipped.contains (notice))
            juce::Logger::writeToLog (notice);
    userPresetTable.publish (found.presets);
    userPresetList = std::move (found.presets);
    userPresetSkipped = found.notices;
    ++userPresetGeneration;

    if (current.isNotEmpty())
    {
        currentPreset.store (-1);
        for (size_t i = 0; i < userPresetList.size(); ++i)
            if (userPresetList[i].name == current)
                currentPreset.store ((int) (presets.size() + i));
    }
}

void VornProcessor::refreshUserPresetsIfChanged()
{
    if (UserPresets::changeTime (UserPresets::directory()) != folderWatch.seen)
        refreshUserPresets();
}

void VornProcessor::FolderWatch::timerCallback() { owner.refreshUserPresetsIfChanged(); }

juce::String VornProcessor::saveUserPreset (const juce::String& name)
{
    const auto problem = UserPresets::save (UserPresets::directory(), name, currentSound());
    refreshUserPresets();
    if (problem.isEmpty())
        for (size_t i = 0; i < userPresetList.size(); ++i)
            if (userPresetList[i].name == name)
                currentPreset.store ((int) (presets.size() + i));
    return problem;
}

juce::String VornProcessor::renameUserPreset (const juce::String& from, const juce::String& to)
{
    const auto problem = UserPresets::rename (UserPresets::directory(), from, to);
    refreshUserPresets (from, problem.isEmpty() ? to : from);
    return problem;
}

juce::String VornProcessor::deleteUserPreset (const juce::String& name)
{
    const auto problem = UserPresets::remove (UserPresets::directory(), name);
    refreshUserPresets();
    return problem;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor and deletes it.
    return new VornProcessor();
}
