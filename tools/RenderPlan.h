// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The first stage of a render: where each output really goes and what it must
// never land on, decided for the whole run before anything is written.
#pragma once

#include "RenderOptions.h"

#include <sys/types.h>

namespace vorn::render
{
/** Where an output goes. */
struct Destination
{
    juce::String name;     // as given
    juce::String path;     // the file a finished render replaces: the end of the name's symbolic links
    bool stream = false;   // a device, FIFO or standard output: written into, never replaced
    bool toStdout = false; // the stream is this process's standard output
    bool exists = false;
    mode_t mode = 0; // of an existing file, which its replacement keeps
};

/** Follows the output's links and checks it can be written; throws a failure
    for a folder, a block device, a missing folder or a write-protected file. */
Destination planOutput (const juce::String& output);

/** A file the run reads; no output may land on it. */
struct RunInput
{
    juce::String name;
    const char* what; // "input file", "state file", "MIDI file"
};

/** Throws a file failure when the destination is one of the inputs, by file
    identity (any name, link or hard link of it). */
void refuseInputs (const Destination&, const std::vector<RunInput>&);

/** One render of a batch; refusal is set when it must not run. */
struct BatchTarget
{
    juce::String input, output, refusal;
};

/** The batch's inputs (a folder stands for its audio files), each with its
    output in outputDir; every output checked against every input of the batch
    and against the other outputs before any render starts. */
std::vector<BatchTarget> planBatch (const Options&, const juce::String& outputDir);

/** The folder a file name lies in. */
juce::String directoryOf (const juce::String& path);
} // namespace vorn::render
