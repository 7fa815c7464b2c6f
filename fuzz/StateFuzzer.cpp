// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// setStateInformation with arbitrary bytes. A blob comes from files, hosts and
// other versions: loading must never crash or read past it, and whatever it
// leaves behind must be a sound parameter set that saves and reloads the same.
// The same text is also loaded again buried under as many nested levels as
// the input's last two bytes say, which mutation alone rarely builds: a state
// deeper than the processor writes must change nothing, whatever is inside.

#include "FuzzCommon.h"

#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 8000.0; // small history, many runs per second

void checkParametersSound (VornProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        fuzz::check (ranged != nullptr, "parameter is not ranged");

        const float raw = processor.parameters.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        fuzz::check (std::isfinite (raw) && raw >= range.start && raw <= range.end,
                     "loaded parameter is not finite or outside its range");
    }

    if (processor.parameters.getRawParameterValue (ParamId::ccTouch)->load() >= 0.0f)
        fuzz::check (processor.parameters.getRawParameterValue (ParamId::engage)->load() == 0.0f,
                     "a MIDI-assigned touch gate was restored open");
}

std::vector<float> values (VornProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

juce::MemoryBlock buried (const std::uint8_t* data, std::size_t size)
{
    const int levels = 2 + (size >= 2 ? (data[size - 2] | (data[size - 1] << 8)) % 20000 : 0);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VORN_XY>";
    for (int i = 0; i < levels; ++i)
        text += "<PARAM id=\"x\" value=\"1\">";
    const std::size_t skip = size > 8 ? 8 : 0; // the inner text, if this is a blob
    text.append (reinterpret_cast<const char*> (data) + skip, std::min<std::size_t> (size - skip, 1 << 16));
    for (int i = 0; i < levels; ++i)
        text += "</PARAM>";
    text += "</VORN_XY>";

    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return blob;
}

void checkSameParameters (VornProcessor& a, VornProcessor& b)
{
    const auto& pa = a.getParameters();
    const auto& pb = b.getParameters();
    fuzz::check (pa.size() == pb.size(), "parameter count differs");

    for (int i = 0; i < pa.size(); ++i)
        fuzz::check (std::abs (pa[i]->getValue() - pb[i]->getValue()) < 1.0e-5f,
                     "state did not survive a save and reload");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    VornProcessor processor;
    processor.prepareToPlay (sampleRate, 256);

    // Some audio first, so the load lands on a running engine.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int phase = 0;
    fuzz::fillSine (buffer, sampleRate, phase);
    processor.processBlock (buffer, midi);

    // The host's int can be smaller than what it holds; never claim more.
    const int length = (int) std::min<std::size_t> (size, 1 << 24);
    processor.setStateInformation (size == 0 ? nullptr : data, length);
    checkParametersSound (processor);

    {
        const auto before = values (processor);
        const auto deep = buried (data, size);
        processor.setStateInformation (deep.getData(), (int) deep.getSize());
        fuzz::check (values (processor) == before, "a state nested deeper than the processor writes changed parameters");
    }

    // Whatever was loaded plays without producing garbage.
    for (int b = 0; b < 8; ++b)
    {
        fuzz::fillSine (buffer, sampleRate, phase);
        processor.processBlock (buffer, midi);
        fuzz::checkOutput (buffer);
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    {
        VornProcessor reloaded;
        reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
        checkSameParameters (processor, reloaded);
    }

    fuzz::checkRecovers (processor, sampleRate);
    return 0;
}
