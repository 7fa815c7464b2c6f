// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterTable.h"

#include <atomic>
#include <cmath>

/** The processor's parameters, made from the rows of parameterTable in its order. */
juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout();

/** One parameter of a tree, its object and its raw value resolved once, so
    that the audio thread never looks up a string or builds one. */
class BoundParameter
{
public:
    BoundParameter (juce::AudioProcessorValueTreeState& tree, const char* id);

    /** The plain value the audio path may use. A host can hand setValue any
        float, and the parameter objects keep a NaN as it is; it must never
        reach the engine, whose smoothing would carry it (and a limited -4
        output) forever, nor an int conversion. Such a value counts as the
        parameter's default. */
    float value() const noexcept
    {
        const float v = raw->load();
        return std::isfinite (v) ? v : parameter->convertFrom0to1 (parameter->getDefaultValue());
    }

    /** Writes a plain value, snapped into the range, and notifies the host. */
    void write (float plainValue) const;

    juce::RangedAudioParameter& object() const noexcept { return *parameter; }

private:
    juce::RangedAudioParameter* parameter;
    std::atomic<float>* raw;
};

/** The processor's parameters, each declared once with its ID. */
struct BoundParameters
{
    juce::AudioProcessorValueTreeState& tree;

    const BoundParameter x { tree, ParamId::x };
    const BoundParameter y { tree, ParamId::y };
    const BoundParameter window { tree, ParamId::window };
    const BoundParameter feedback { tree, ParamId::feedback };
    const BoundParameter dirt { tree, ParamId::dirt };
    const BoundParameter tone { tree, ParamId::tone };
    const BoundParameter mix { tree, ParamId::mix };
    const BoundParameter output { tree, ParamId::output };
    const BoundParameter mode { tree, ParamId::mode };
    const BoundParameter engage { tree, ParamId::engage };
    const BoundParameter touchInvert { tree, ParamId::touchInvert };
    const BoundParameter ccX { tree, ParamId::ccX };
    const BoundParameter ccY { tree, ParamId::ccY };
    const BoundParameter ccTouch { tree, ParamId::ccTouch };
    const BoundParameter sync { tree, ParamId::sync };
    const BoundParameter division { tree, ParamId::division };
};
