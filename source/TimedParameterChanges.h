// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <climits>

/** The host's parameter changes within one block, each due at a frame, as a
    plug-in format that times them (VST3) delivers them. The format's wrapper
    lists them; the processor applies those due before it runs a frame, so a
    step in the host's automation acts at its sample and not at the block's
    start. Audio thread only; nothing here allocates or locks. */
class TimedParameterChanges
{
public:
    /** No change is due. */
    static constexpr int none = INT_MAX;

    virtual ~TimedParameterChanges() = default;

    /** The frame of the earliest change not yet applied, or `none`. */
    virtual int nextFrame() const noexcept = 0;

    /** Applies every change due at or before `frame`, the latest of each
        parameter, to the parameter objects, as the wrapper would at a block's
        start (the host is not told of its own change). */
    virtual void applyUpTo (int frame) noexcept = 0;
};

/** A processor that takes a block's parameter changes at their frames. */
class TimedParameterProcessor
{
public:
    virtual ~TimedParameterProcessor() = default;

    /** processBlock, applying `changes` as it reaches their frames. The caller
        applies whatever is left (changes due at or after the block's end) when
        this returns. */
    virtual void processBlockWithTimedChanges (juce::AudioBuffer<float>&, juce::MidiBuffer&, TimedParameterChanges& changes) = 0;

    /** processBlockBypassed likewise. */
    virtual void processBlockBypassedWithTimedChanges (juce::AudioBuffer<float>&, juce::MidiBuffer&,
                                                       TimedParameterChanges& changes) = 0;
};
