// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>

/** The parameter IDs, each written here and nowhere else. They are the
    product's external names for its controls: hosts store automation under
    them and the state blob its values, so none may ever change. */
namespace ParamId
{
inline constexpr const char* x = "x";
inline constexpr const char* y = "y";
inline constexpr const char* window = "window";
inline constexpr const char* feedback = "feedback";
inline constexpr const char* dirt = "dirt";
inline constexpr const char* tone = "tone";
inline constexpr const char* mix = "mix";
inline constexpr const char* output = "output";
inline constexpr const char* mode = "mode";
inline constexpr const char* engage = "engage";
inline constexpr const char* touchInvert = "touchInvert";
inline constexpr const char* ccX = "ccX";
inline constexpr const char* ccY = "ccY";
inline constexpr const char* ccTouch = "ccTouch";
inline constexpr const char* sync = "sync";
inline constexpr const char* division = "division";

/** Every ID in the layout's order, the index order hosts see. */
inline constexpr std::array<const char*, 16> all { x, y, window, feedback, dirt, tone, mix, output,
                                                   mode, engage, touchInvert, ccX, ccY, ccTouch, sync, division };
} // namespace ParamId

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
