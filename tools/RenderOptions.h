// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The renderer's command line. Each option is one row of the table in
// RenderOptions.cpp (its help and what it does); adding one means a row there
// and a field here. Parameters come from parameterTable.
#pragma once

#include "ParameterTable.h"
#include "RenderFailure.h"

#include <vector>

namespace vorn::render
{
struct Hold
{
    double start, end;
};

struct PadMove
{
    double time;
    float x, y;
};

/** A parameter write from --set (time 0), --at (a time) or --ramp (from one
    value to another over a span), as typed; checked by resolveAutomation. */
struct ParameterText
{
    double start = 0.0, end = 0.0;
    juce::String id, from, to;
    bool ramp = false;
    juce::String option; // for messages: "--set", "--at" or "--ramp"
};

struct Options
{
    std::vector<juce::String> inputs;
    juce::String output;    // the single output file
    juce::String outputDir; // -o: a batch into this folder
    int jobs = 0;           // 0: one per core

    juce::String preset;
    bool hasPreset = false;
    std::vector<ParameterText> sets;       // --set, in order
    std::vector<ParameterText> automation; // --at and --ramp, in order
    juce::String stateFile, midiFile;
    std::vector<Hold> holds;
    std::vector<PadMove> pads;
    int block = 512;
    double tail = 0.0;
    double tempo = 0.0; // --tempo: a transport at this BPM; 0: none
    juce::String format;
    bool help = false, listPresets = false;
};

/** Throws a usage failure for anything that cannot run as given. */
Options parseArguments (const juce::StringArray& args);

/** Whether an option (by its name or alias) takes a value, from the same table parsing uses. */
bool optionTakesValue (const juce::String& name);

/** One option as parsing and --help know it. */
struct OptionRow
{
    const char* name;
    const char* alias; // or nullptr
    const char* value; // what the value looks like; nullptr for a flag
    const char* help;  // lines split at '\n'
    void (*apply) (Options&, const juce::String& value);
};

/** Every option in the order --help lists them. */
const std::vector<OptionRow>& options();

/** The values a parameter takes as typed: its range, and its names if it has any. */
juce::String parameterValues (const ParameterInfo&);

/** The help text, from the option rows and parameterTable. */
juce::String usageText();

/** A checked parameter write, in plain units. */
struct Automation
{
    double start, end; // seconds; equal for a single write
    juce::String id;
    float from, to;
    bool whole; // steps of 1 (choices, switches, assignments)
    int order;  // position on the command line, later wins at one sample
};

/** Checks ids, values and kinds against parameterTable; throws a usage failure. */
std::vector<Automation> resolveParameters (const std::vector<ParameterText>&);

int presetIndex (const juce::String& text);
} // namespace vorn::render
