// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// One render: an input file through the plug-in's own processor into an
// output file, written beside the target and renamed into place only when
// complete and checked.
#pragma once

#include "RenderOptions.h"
#include "RenderSignals.h"

#include <functional>

namespace vorn::render
{
struct RenderResult
{
    juce::String output;
    double seconds = 0.0; // length of the output
    double sampleRate = 0.0;
    int channels = 0;
    juce::String format;
    float peak = 0.0f;
    double rms = 0.0;
    double engagedRms = 0.0, engagedSeconds = 0.0;
    double wallSeconds = 0.0;
    juce::StringArray warnings;
    bool outputIsStdout = false;
};

/** Called as the render goes: frames done, the total or -1 when unknown, the rate. */
using ProgressCallback = std::function<void (juce::int64 done, juce::int64 total, double sampleRate)>;

/** Throws a Failure; leaves nothing behind when it does. */
RenderResult renderFile (const Options&, const juce::String& input, const juce::String& output, const ProgressCallback&);

juce::String decibels (double linear);

} // namespace vorn::render
