// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A standard MIDI file, read for the renderer: the file is checked whole and
// its tempo map built once, then the channel messages of all tracks, and the
// messages of a MIDI clock (escaped with F7, or bare), come out
// merged in time order, one at a time, straight from the file's bytes, so a
// file of millions of events costs its own size in memory and no more.
#pragma once

#include "RenderFailure.h"

#include <cstdint>
#include <queue>
#include <vector>

namespace vorn::render
{
struct TimedMidi
{
    juce::int64 sample; // INT64_MAX for events too far out to ever play
    std::uint8_t bytes[3];
    int size;
};

class MidiFileReader
{
public:
    /** Throws a file failure for anything but a well-formed file with a usable
        time base (a zero division, a tempo of 0, a short tempo event). */
    MidiFileReader (std::vector<std::uint8_t> fileBytes, double sampleRate, const juce::String& name);

    /** The next channel or clock message in time order (ties in track order); false at the end. */
    bool next (TimedMidi& event);

private:
    struct Track
    {
        size_t begin, end, position;
        juce::int64 tick = 0;
        std::uint8_t runningStatus = 0;
    };

    struct Event
    {
        juce::int64 tick;
        std::uint8_t status;
        std::uint8_t data[2];
        int dataSize;
        // Meta and system exclusive events: their type and payload.
        int metaType;
        size_t payload, payloadSize;
    };

    struct Tempo
    {
        juce::int64 tick;
        std::uint32_t microsPerQuarter;
        __int128 elapsed; // sum of ticks x microseconds per quarter up to tick
    };

    enum class Step
    {
        event,
        trackEnd
    };

    Step decode (Track&, Event&, size_t trackIndex) const;
    juce::int64 sampleAt (juce::int64 tick) const;
    [[noreturn]] void malformed (size_t trackIndex, const juce::String& what) const;

    std::vector<std::uint8_t> bytes;
    juce::String fileName;
    double rate;
    int ticksPerQuarter = 0;   // > 0 for a metrical division
    double ticksPerSecond = 0; // > 0 for an SMPTE division
    std::vector<Tempo> tempos;
    std::vector<Track> tracks;

    using Pending = std::pair<juce::int64, size_t>; // tick, track
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue;
    std::vector<Event> heads;
};
} // namespace vorn::render
