// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <utility>

/** One of the framework's parameter classes whose value conversions take a
    value that is not a finite number as the parameter's default. Every value
    from a host passes them: setValue (the VST3 edit controller and process
    call, the framework's own hosting) converts from 0..1, the LV2 wrapper's
    patch:Set and state restore convert a plain value to 0..1 first. The stock
    conversions round a NaN to 0 on a whole-number parameter (so a NaN
    assignment became MIDI controller 0) and keep it as it is on the others.
    (The framework clamps an infinite 0..1 value into 0..1 before any range
    sees it, so that one lands on an end like any value out of range.) */
template <typename Base>
class FiniteParameter : public Base
{
public:
    template <typename... Args>
    explicit FiniteParameter (Args&&... args)
        : Base (std::forward<Args> (args)...), guarded (guard (Base::getNormalisableRange()))
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guarded; }

private:
    // Called only once the object is whole: the default goes through the
    // conversions, which are virtual. (The classes keep it private.)
    float defaultPlain() const
    {
        return stock().convertFrom0to1 (static_cast<const juce::AudioProcessorParameter&> (*this).getDefaultValue());
    }

    const juce::NormalisableRange<float>& stock() const { return Base::getNormalisableRange(); }

    juce::NormalisableRange<float> guard (const juce::NormalisableRange<float>& range)
    {
        juce::NormalisableRange<float> r {
            range.start,
            range.end,
            [this] (float, float, float v) { return std::isfinite (v) ? stock().convertFrom0to1 (v) : defaultPlain(); },
            [this] (float, float, float v) { return stock().convertTo0to1 (std::isfinite (v) ? v : defaultPlain()); },
            [this] (float, float, float v) { return std::isfinite (v) ? stock().snapToLegalValue (v) : defaultPlain(); }
        };
        // Read by editors' controls and by step counts.
        r.interval = range.interval;
        r.skew = range.skew;
        r.symmetricSkew = range.symmetricSkew;
        return r;
    }

    juce::NormalisableRange<float> guarded;
};
