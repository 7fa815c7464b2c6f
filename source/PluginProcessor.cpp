// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginProcessor.h"

#include "Peaks.h"
#include "PluginEditor.h"
#include "StateBlob.h"

#include <cmath>

// clang-format off
const std::array<VornProcessor::Preset, 5> VornProcessor::presets { {
    { "Melted tape",        0.35f, 0.80f, 220.0f, 0.28f, 0.08f, 0.72f, 0.70f, 0 },
    { "Reverse cloud",      0.43f, 0.90f, 350.0f, 0.35f, 0.12f, 0.68f, 0.85f, 1 },
    { "Broken arcade",      0.82f, 0.90f,  95.0f, 0.20f, 0.22f, 0.82f, 0.90f, 2 },
    { "Alien transmission", 0.70f, 0.85f, 160.0f, 0.48f, 0.50f, 0.60f, 0.80f, 3 },
    { "Slow collapse",      0.04f, 1.00f, 520.0f, 0.18f, 0.05f, 0.45f, 1.00f, 0 },
} };
// clang-format on

VornProcessor::VornProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, StateBlob::rootTag, layout())
{
}

VornProcessor::~VornProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VornProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    auto addFloat = [&result] (const char* id, const char* name, float minimum, float maximum, float defaultValue) {
        // The window shows general notation (180, 312.5); everything else two decimals.
        const int decimals = juce::String (id) == ParamId::window ? 0 : 2;

        auto attributes = juce::AudioParameterFloatAttributes()
                              .withStringFromValueFunction ([decimals] (float value, int) { return juce::String (value, decimals); })
                              .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue(); });

        result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                                 name,
                                                                 juce::NormalisableRange<float> (minimum, maximum, 0.0f, 1.0f, false),
                                                                 defaultValue,
                                                                 attributes));
    };

    addFloat (ParamId::x, "X / Speed", 0.0f, 1.0f, 0.5f);
    addFloat (ParamId::y, "Y / Depth", 0.0f, 1.0f, 0.75f);
    addFloat (ParamId::window, "Time / Slice (ms)", 25.0f, 750.0f, 180.0f);
    addFloat (ParamId::feedback, "Feedback", 0.0f, 0.88f, 0.25f);
    addFloat (ParamId::dirt, "Dirt", 0.0f, 1.0f, 0.1f);
    addFloat (ParamId::tone, "Tone", 0.0f, 1.0f, 0.65f);
    addFloat (ParamId::mix, "Mix", 0.0f, 1.0f, 0.75f);
    addFloat (ParamId::output, "Output (dB)", -24.0f, 6.0f, 0.0f);

    result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamId::mode, 1 }, "Mode",
                                                              juce::StringArray { "Tape Warp", "Reverse", "Stutter", "Chaos" }, 0));
    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamId::engage, 1 }, "Engage / Touch", false));
    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamId::touchInvert, 1 }, "Invert Touch", false));
    result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamId::ccX, 1 }, ParamId::ccX, -1, 127, -1));
    result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamId::ccY, 1 }, ParamId::ccY, -1, 127, -1));
    result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamId::ccTouch, 1 }, "Touch MIDI assignment", -1, 255, -1));

    // Added after the first release: version hint 2, after all the others.
    juce::StringArray divisionNames;
    for (const auto& d : TempoGrid::divisions)
        divisionNames.add (d.name);
    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamId::sync, 2 }, "Sync to Tempo", false));
    result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamId::division, 2 }, "Sync Division",
                                                              divisionNames, TempoGrid::defaultDivision));

    return result;
}

const juce::String VornProcessor::getName() const { return "VORN XY"; }

void VornProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    engine.prepare (sampleRate);
    grid.reset();
    monoRight.assign ((size_t) std::max (samplesPerBlock, 256), 0.0f);
    setLatencySamples (0);
}

void VornProcessor::releaseResources() {}

bool VornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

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

namespace
{
// The changes of a host that times none: each arrived before the block.
struct NoTimedChanges final : TimedParameterChanges
{
    int nextFrame() const noexcept override { return none; }
    void applyUpTo (int) noexcept override {}
};
} // namespace

void VornProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    NoTimedChanges untimed;
    processBlockWithTimedChanges (buffer, midiMessages, untimed);
}

void VornProcessor::processBlockWithTimedChanges (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages,
                                                  TimedParameterChanges& changes)
{
    juce::ScopedNoDenormals noDenormals;

    // Changes at the first frame count for the whole block's set-up (sync, division).
    changes.applyUpTo (0);
    int nextChange = changes.nextFrame();

    // The play head is read once per block. With sync on and a tempo, the
    // slice follows it; with the song playing too, segments restart on its
    // grid, and the runs of frames are split there as at MIDI messages.
    const auto host = transport();
    if (param.sync.value() > 0.5f)
        grid.beginBlock (host, (int) param.division.value(), engine.sampleRate, buffer.getNumSamples());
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

    int restart = grid.nextRestart();
    if (restart > 0)
        engine.limitSegments (grid.framesToNextGridPoint (0));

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
            engine.startSegments();
            restart = grid.nextRestart();
            engine.limitSegments (grid.framesToNextGridPoint (i));
        }

        int end = message != messagesEnd ? std::min (numSamples, (*message).samplePosition) : numSamples;
        end = std::min ({ end, restart, nextChange });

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

    inputLevel.store (std::max (inputPeak, inputLevel.load() * 0.85f));
    outputLevel.store (std::max (outputPeak, outputLevel.load() * 0.85f));

    midiMessages.clear();
}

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

    // Notes and controllers need their two data bytes; truncated or malformed
    // messages are ignored without effect.
    if (data == nullptr || size < 3 || ((data[1] | data[2]) & 0x80) != 0)
        return;

    const int status = data[0] & 0xf0;

    if (status == 0x80 || status == 0x90)
    {
        const int code = data[1] + 128;

        if (learnTarget.load() == LearnTarget::touch)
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

    const int target = learnTarget.load();
    if (target >= LearnTarget::x && target <= LearnTarget::touch)
    {
        const int assignedX = (int) param.ccX.value();
        const int assignedY = (int) param.ccY.value();
        const int assignedTouch = (int) param.ccTouch.value();

        bool refused = false;
        const BoundParameter* destination = nullptr;

        switch (target)
        {
            // clang-format off
            case LearnTarget::x:     refused = number == assignedY || number == assignedTouch; destination = &param.ccX; break;
            case LearnTarget::y:     refused = number == assignedX || number == assignedTouch; destination = &param.ccY; break;
            case LearnTarget::touch: refused = number == assignedX || number == assignedY;     destination = &param.ccTouch; break;
            // clang-format on
            default: break;
        }

        if (! refused)
        {
            if (destination != nullptr)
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

    StateBlob::write (state, destData);
}

void VornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool VornProcessor::loadState (const void* data, int sizeInBytes)
{
    juce::StringArray ids;
    for (const char* id : ParamId::all)
        ids.add (id);

    const auto state = StateBlob::read (data, sizeInBytes, ids);
    if (! state.isValid())
        return false;

    parameters.replaceState (state);

    if ((int) param.ccTouch.value() >= 0)
        param.engage.write (0.0f);
    return true;
}

void VornProcessor::preset (int index)
{
    const auto& row = presets[(size_t) juce::jlimit (0, (int) presets.size() - 1, index)];

    // clang-format off
    const std::pair<const BoundParameter&, float> writes[] {
        { param.x, row.x },       { param.y, row.y },       { param.window, row.window },
        { param.feedback, row.feedback }, { param.dirt, row.dirt }, { param.tone, row.tone },
        { param.mix, row.mix },   { param.mode, (float) row.mode },
    };
    // clang-format on

    for (const auto& [p, value] : writes)
    {
        p.object().beginChangeGesture();
        p.write (value);
        p.object().endChangeGesture();
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VornProcessor();
}
