// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterTable.h"

#include <array>
#include <atomic>
#include <cmath>

/** The processor's parameters, made from the rows of parameterTable in its order. */
juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout();

/** The plain values of the bound parameters side by side, kept by a listener
    on each parameter: every change of value notifies it, as it notifies the
    tree's own copies, and with the same value. The audio thread reads them at
    every block; in a session of many instances the parameter objects, each on
    cache lines of its own, are out of the cache by the time a block comes. */
class PlainValues final : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int capacity = 16;

    PlainValues() = default;
    PlainValues (const PlainValues&) = delete;
    PlainValues& operator= (const PlainValues&) = delete;
    ~PlainValues() override;

    /** A slot that follows the parameter, starting at the tree's value. */
    std::atomic<float>* track (juce::RangedAudioParameter& parameter, float treeValue);

private:
    void parameterValueChanged (int parameterIndex, float) override;
    void parameterGestureChanged (int, bool) override {}

    alignas (64) std::array<std::atomic<float>, capacity> values {};
    std::array<int, capacity> indices {};
    std::array<juce::RangedAudioParameter*, capacity> parameters {};
    int count = 0;
};

/** One parameter of a tree, its object and its plain value resolved once, so
    that the audio thread never looks up a string or builds one. */
class BoundParameter
{
public:
    BoundParameter (juce::AudioProcessorValueTreeState& tree, const char* id, PlainValues& values);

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
    explicit BoundParameters (juce::AudioProcessorValueTreeState& t) : tree (t) {}

    juce::AudioProcessorValueTreeState& tree;
    mutable PlainValues plain; // before the parameters, which it follows

    const BoundParameter x { tree, ParamId::x, plain };
    const BoundParameter y { tree, ParamId::y, plain };
    const BoundParameter window { tree, ParamId::window, plain };
    const BoundParameter feedback { tree, ParamId::feedback, plain };
    const BoundParameter dirt { tree, ParamId::dirt, plain };
    const BoundParameter tone { tree, ParamId::tone, plain };
    const BoundParameter mix { tree, ParamId::mix, plain };
    const BoundParameter output { tree, ParamId::output, plain };
    const BoundParameter mode { tree, ParamId::mode, plain };
    const BoundParameter engage { tree, ParamId::engage, plain };
    const BoundParameter touchInvert { tree, ParamId::touchInvert, plain };
    const BoundParameter ccX { tree, ParamId::ccX, plain };
    const BoundParameter ccY { tree, ParamId::ccY, plain };
    const BoundParameter ccTouch { tree, ParamId::ccTouch, plain };
    const BoundParameter sync { tree, ParamId::sync, plain };
    const BoundParameter division { tree, ParamId::division, plain };
};
