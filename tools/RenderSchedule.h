// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The renderer's performance as parameter writes at exact samples: a value
// made from the options before the first block, knowing nothing of files.
#pragma once

#include "RenderOptions.h"

#include <limits>

namespace vorn::render
{
/** One parameter write, in plain units. */
struct ParameterWrite
{
    juce::int64 sample;
    juce::String id;
    float value;

    bool operator== (const ParameterWrite& o) const { return sample == o.sample && id == o.id && value == o.value; }
};

/** Holds, pad moves, --at and --ramp as writes at samples. At one sample the
    pad's writes come first, then --at and --ramp steps in command-line order.
    Overlapping holds are one long hold: the gate closes only when no hold
    covers it. */
class Schedule
{
public:
    static constexpr juce::int64 never = std::numeric_limits<juce::int64>::max();

    // A ramp is written every this many samples; the engine's own 18 ms
    // smoothing glides between the steps.
    static constexpr juce::int64 rampStep = 32;

    /** lengthSeconds: the render's length when known, else negative. Throws a
        usage failure for a time beyond a known length (naming the input). */
    Schedule (const Options&, const std::vector<Automation>&, double sampleRate, double lengthSeconds, const juce::String& input = {});

    /** The writes due at exactly pos, in the order they apply. */
    std::vector<ParameterWrite> writesAt (juce::int64 pos) const;

    /** The first sample after pos with a write due, or never. */
    juce::int64 nextAfter (juce::int64 pos) const;

    /** Whether a hold's start, a pad move or an --at lies at or after pos (a
        ramp may end anywhere, and so may a hold: it then lasts to the end). */
    bool stepsFrom (juce::int64 pos) const;

    /** What the options asked for that cannot act (a hold shorter than one sample). */
    const juce::StringArray& warnings() const { return notes; }

    static juce::int64 toSample (double seconds, double rate);

private:
    struct Step
    {
        juce::int64 sample;
        int group; // 0 the pad, 1 --at
        int order; // --at: position on the command line
        juce::String id;
        float value;
        bool release = false; // a hold's end
    };

    struct Ramp
    {
        juce::int64 start, end;
        Automation automation;

        juce::int64 nextAt (juce::int64 pos) const;
        float valueAt (juce::int64 s) const;
    };

    void addHolds (const std::vector<Hold>&, double rate);
    void check (double t, const char* option) const;

    double lengthSeconds;
    juce::String input;

    std::vector<Step> steps; // by sample, group, order
    std::vector<Ramp> ramps;
    juce::StringArray notes;
};
} // namespace vorn::render
