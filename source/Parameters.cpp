// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parameters.h"

#include "FiniteParameter.h"

// The tracked parameters are held as bare pointers, so they must still exist when this object
// goes.
PlainValues::~PlainValues()
{
    for (int i = 0; i < count; ++i)
        parameters[(size_t) i]->removeListener (this);
}

// Claims the next slot and returns the address of its atomic, which parameterValueChanged keeps
// current from then on. At most `capacity` calls are allowed; the assertion checks this in debug
// builds only.
std::atomic<float>* PlainValues::track (juce::RangedAudioParameter& parameter, float treeValue)
{
    jassert (count < capacity);
    const auto slot = (size_t) count++;
    values[slot].store (treeValue);
    indices[slot] = parameter.getParameterIndex();
    parameters[slot] = &parameter;
    // Comes last, so that a change can only arrive once the slot has its value, index and pointer.
    parameter.addListener (this);
    return &values[slot];
}

// Ignores the 0..1 value passed in and reads the parameter again. Output at 0.8, for instance, is
// stored as -24 + 0.8 * 30 = 0 dB.
void PlainValues::parameterValueChanged (int parameterIndex, float)
{
    // As the tree's adapter converts it: the value the parameter now holds.
    for (int i = 0; i < count; ++i)
        if (indices[(size_t) i] == parameterIndex)
        {
            auto& p = *parameters[(size_t) i];
            values[(size_t) i].store (p.convertFrom0to1 (p.getValue()));
            return;
        }
}

// The ID must be in the tree, since both lookups are dereferenced. `raw` starts at the tree's
// value and follows the parameter through its listener.
BoundParameter::BoundParameter (juce::AudioProcessorValueTreeState& tree, const char* id, PlainValues& values)
    : parameter (tree.getParameter (id)), raw (values.track (*parameter, tree.getRawParameterValue (id)->load()))
{
    jassert (parameter != nullptr);
}

void BoundParameter::write (float plainValue) const
{
    // The listeners run within this call, so the tracked value is up to date when it returns. A
    // NaN goes in as the default.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

namespace
{
// Each of the framework's parameter classes behind FiniteParameter, through
// which every value from a host passes.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterInfo& p)
{
    const juce::ParameterID id { p.id, p.versionHint };
    using Kind = ParameterInfo::Kind;

    switch (p.kind)
    {
        case Kind::continuous:
        {
            // Copied so that the text function, which lives as long as the parameter, holds no
            // reference to the row.
            const int decimals = p.decimals;
            auto attributes = juce::AudioParameterFloatAttributes()
                                  .withStringFromValueFunction ([decimals] (float value, int) { return juce::String (value, decimals); })
                                  .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue(); });
            // Interval 0 means no snapping and skew 1 a straight line: 0.5 on the 25 to 750 slice
            // range is 387.5.
            return std::make_unique<FiniteParameter<juce::AudioParameterFloat>> (id, p.name, juce::NormalisableRange<float> (p.minimum, p.maximum, 0.0f, 1.0f, false),
                                                                                 p.defaultValue, attributes);
        }
        case Kind::choice:
        {
            juce::StringArray names;
            for (int i = 0; i < p.numChoices; ++i)
                names.add (p.choiceName (i));
            return std::make_unique<FiniteParameter<juce::AudioParameterChoice>> (id, p.name, names, (int) p.defaultValue);
        }
        case Kind::toggle: return std::make_unique<FiniteParameter<juce::AudioParameterBool>> (id, p.name, p.defaultValue > 0.5f);
        case Kind::whole: break;
    }
    // Whole-number rows leave the switch to end here; their bounds, -1 to 255 at the widest, are
    // exact as floats.
    return std::make_unique<FiniteParameter<juce::AudioParameterInt>> (id, p.name, (int) p.minimum, (int) p.maximum, (int) p.defaultValue);
}
} // namespace

// Adds the rows in table order, which sets the parameter indices that PlainValues looks up.
juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    for (const auto& row : parameterTable)
        result.add (makeParameter (row));
    return result;
}
