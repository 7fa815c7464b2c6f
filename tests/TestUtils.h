// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <stdlib.h>

#include "PluginProcessor.h"

namespace vorntest
{
/** A new, empty folder under the temporary directory that no other process
    can be handed: CTest runs tests as parallel processes, and a name found
    free by looking is not free by the time it is created. */
inline juce::File freshTempFolder (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}

inline float plain (VornProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Deterministic noise in [-amplitude, amplitude], so failures reproduce. */
inline std::vector<float> noise (int count, std::uint32_t seed = 1, float amplitude = 0.5f)
{
    std::vector<float> v ((size_t) count);
    for (auto& s : v)
    {
        seed = seed * 1664525u + 1013904223u;
        s = amplitude * ((float) (seed >> 8) / (float) (1u << 23) - 1.0f);
    }
    return v;
}

/** A block's host parameter changes at frames, as the VST3 wrapper lists them:
    normalised values, applied to the parameter objects when their frame comes.
    Fixed capacity, so that applying them allocates nothing. */
struct ScriptedChanges final : TimedParameterChanges
{
    struct Change
    {
        int frame;
        juce::AudioProcessorParameter* parameter;
        float value;
    };

    ScriptedChanges (std::initializer_list<Change> list)
    {
        for (const auto& c : list)
            changes[(size_t) count++] = c;
    }

    int nextFrame() const noexcept override { return next < count ? changes[(size_t) next].frame : none; }

    void applyUpTo (int frame) noexcept override
    {
        for (; next < count && changes[(size_t) next].frame <= frame; ++next)
        {
            applied[(size_t) next] = frame;
            changes[(size_t) next].parameter->setValueNotifyingHost (changes[(size_t) next].value);
        }
    }

    std::array<Change, 16> changes {};
    std::array<int, 16> applied {}; // the frame at which each was applied
    int count = 0, next = 0;
};

/** Records what a host would see: value changes and the change gestures around them. */
struct HostRecorder : juce::AudioProcessorListener
{
    struct Event
    {
        char kind; // 'b' begin, 'v' value, 'e' end
        int index;
        float value;
    };

    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { events.push_back ({ 'v', index, v }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index, 0.0f }); }

    int count (char kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    juce::AudioProcessor& processor;
    std::vector<Event> events;
};

inline int indexOf (VornProcessor& p, const char* id)
{
    return p.parameters.getParameter (id)->getParameterIndex();
}
} // namespace vorntest
