// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MidiFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::render
{
namespace
{
// Reads n bytes, most significant first, so 01 E0 gives 480. It does no bounds check: callers
// establish that the bytes exist, and n may not exceed 4 or the high bytes are shifted out.
std::uint32_t bigEndian (const std::uint8_t* p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The real-time messages of a MIDI clock: Clock, Start, Continue, Stop.
bool isClockByte (std::uint8_t b)
{
    return b == 0xf8 || b == 0xfa || b == 0xfb || b == 0xfc;
}

/** The messages the processor is given: channel messages and the clock's. */
bool playable (std::uint8_t status)
{
    // Judges the status left by decode, which for an escaped message is already the inner one.
    // Meta events and ordinary system exclusive fail the test and are skipped by both
    // queue-filling loops.
    return status < 0xf0 || isClockByte (status) || status == 0xf2;
}
} // namespace

// Tracks and events refer to the file by offset into bytes, so that vector must stay unchanged for
// the reader's lifetime.
MidiFileReader::MidiFileReader (std::vector<std::uint8_t> fileBytes, double sampleRate, const juce::String& name)
    : bytes (std::move (fileBytes)), fileName (name), rate (sampleRate)
{
    const size_t size = bytes.size();
    // 14 bytes are the 8-byte chunk head plus the 6 header bytes read below. The size test comes
    // first, so the comparison never reads past a short file.
    if (size < 14 || std::memcmp (bytes.data(), "MThd", 4) != 0)
        fail (fileError, "cannot read MIDI file " + quoted (name) + ": not a standard MIDI file");

    const auto headerLength = bigEndian (&bytes[4], 4);
    // A header longer than 6 bytes is accepted, and its extra bytes are skipped when the chunk
    // scan starts.
    if (headerLength < 6 || headerLength > size - 8)
        fail (fileError, "cannot read MIDI file " + quoted (name) + ": its header is damaged");

    const auto trackCount = bigEndian (&bytes[10], 2);
    const auto division = bigEndian (&bytes[12], 2);

    if ((division & 0x8000) != 0)
    {
        // The high byte holds the frame rate as a negative two's complement number. A division of
        // E7 28 gives 25 frames of 40 ticks, or 1000 ticks per second.
        const int frames = -(int) (std::int8_t) (division >> 8);
        const int ticksPerFrame = (int) (division & 0xff);
        if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
            fail (fileError, "cannot read MIDI file " + quoted (name) + ": " + juce::String (frames) + " SMPTE frames per second is not a time base");
        if (ticksPerFrame == 0)
            fail (fileError, "cannot read MIDI file " + quoted (name) + ": SMPTE division with 0 ticks per frame");
        // 29 stands for 30-frame drop-frame time code, 29.97 frames a second.
        ticksPerSecond = (frames == 29 ? 30000.0 / 1001.0 : (double) frames) * ticksPerFrame;
    }
    else
    {
        ticksPerQuarter = (int) division;
        if (ticksPerQuarter == 0)
            fail (fileError, "cannot read MIDI file " + quoted (name) + ": division of 0 ticks per quarter note");
    }

    // The track chunks; other chunk kinds are skipped, as the format asks.
    size_t pos = 8 + headerLength;
    // The scan stops at the declared track count or at the end of the file, whichever comes first;
    // fewer tracks than declared is no error.
    while (pos + 8 <= size && tracks.size() < trackCount)
    {
        const auto length = (size_t) bigEndian (&bytes[pos + 4], 4);
        const bool isTrack = std::memcmp (&bytes[pos], "MTrk", 4) == 0;
        // Compared against the bytes left, so a huge length cannot overflow a sum. An overlong
        // chunk of another kind just ends the scan.
        if (length > size - pos - 8)
        {
            if (isTrack)
                fail (fileError, "cannot read MIDI file " + quoted (name) + ": track " + juce::String ((int) tracks.size() + 1)
                                     + " runs past the end of the file");
            break;
        }
        if (isTrack)
            tracks.push_back ({ pos + 8, pos + 8 + length, pos + 8 });
        pos += 8 + length;
    }

    // Every event is checked once, up front, and the tempo map collected, so
    // that a damaged file fails before anything is rendered.
    struct RawTempo
    {
        juce::int64 tick;
        std::uint32_t micros;
        size_t order;
    };
    std::vector<RawTempo> raw;
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        // A copy, so this checking pass leaves the real track at its start for the merge.
        Track track = tracks[t];
        Event e {};
        while (decode (track, e, t) == Step::event)
        {
            // With an SMPTE division ticks are already fixed in time, so tempo events have no
            // effect.
            if (e.metaType != 0x51 || ticksPerQuarter == 0)
                continue;
            if (e.payloadSize < 3)
                malformed (t, "a tempo event shorter than 3 bytes at tick " + juce::String (e.tick));
            const auto micros = bigEndian (&bytes[e.payload], 3);
            if (micros == 0)
                malformed (t, "a tempo of 0 at tick " + juce::String (e.tick));
            raw.push_back ({ e.tick, micros, raw.size() });
        }
    }

    // Tempo events may sit in any track. The stable sort keeps track order, then file order, for
    // equal ticks, which decides the one that wins below.
    std::stable_sort (raw.begin(), raw.end(), [] (const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
    // 120 bpm holds until the first tempo event. This entry at tick 0 also guarantees that
    // sampleAt finds a tempo for every tick.
    tempos.push_back ({ 0, 500000, 0 });
    for (const auto& r : raw)
    {
        auto& last = tempos.back();
        // Elapsed stays undivided to remain exact: at 480 ticks per quarter, a change at tick 960
        // stores 960 x 500000 = 480000000, which is one second once divided by 480 x 1000000.
        if (r.tick == last.tick)
            last.microsPerQuarter = r.micros; // the later of two at one tick rules
        else
            tempos.push_back ({ r.tick, r.micros, last.elapsed + (__int128) (r.tick - last.tick) * last.microsPerQuarter });
    }

    // Each track keeps one decoded event in heads and at most one entry in the queue. A track with
    // nothing playable is never queued.
    heads.resize (tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t)
        while (decode (tracks[t], heads[t], t) == Step::event)
            if (playable (heads[t].status))
            {
                queue.push ({ heads[t].tick, t });
                break;
            }
}

void MidiFileReader::malformed (size_t trackIndex, const juce::String& what) const
{
    fail (fileError, "cannot read MIDI file " + quoted (fileName) + ": track " + juce::String ((int) trackIndex + 1) + " has " + what);
}

// Reads one event and advances the track past it. Running out of bytes between events is a normal
// end; running out inside one throws.
MidiFileReader::Step MidiFileReader::decode (Track& track, Event& e, size_t trackIndex) const
{
    if (track.position >= track.end)
        return Step::trackEnd;

    auto byte = [&]() -> std::uint8_t {
        if (track.position >= track.end)
            malformed (trackIndex, "an event cut off at its end");
        return bytes[track.position++];
    };
    // Seven bits per byte, with the high bit set on all but the last: 83 60 is 3 x 128 + 96 = 480.
    auto variable = [&]() -> std::uint32_t {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto b = byte();
            v = (v << 7) | (b & 0x7f);
            if ((b & 0x80) == 0)
                return v;
        }
        malformed (trackIndex, "a variable-length number longer than 4 bytes");
    };

    // Delta times add up to an absolute tick. Clearing the event matters because heads are reused:
    // unused data bytes must read as 0.
    track.tick += variable();
    e = {};
    e.tick = track.tick;

    std::uint8_t status = byte();
    if (status < 0x80)
    {
        if (track.runningStatus == 0)
            malformed (trackIndex, "data bytes without a status byte");
        // The byte just read was the first data byte, so it is handed back for the loop below to
        // read again.
        --track.position;
        status = track.runningStatus;
    }
    e.status = status;

    if (status < 0xf0)
    {
        // Only channel messages set the running status; meta and system exclusive events leave it
        // as it was.
        track.runningStatus = status;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        e.dataSize = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
        for (int i = 0; i < e.dataSize; ++i)
        {
            e.data[i] = byte();
            if (e.data[i] >= 0x80)
                malformed (trackIndex, "a status byte where a data byte belongs");
        }
        return Step::event;
    }

    // A clock written bare, as some sequencers do, is one byte with no length.
    if (isClockByte (status))
        return Step::event;

    if (status == 0xff)
        e.metaType = byte();
    else if (status != 0xf0 && status != 0xf7)
        malformed (trackIndex, "an unexpected status byte " + juce::String::toHexString ((int) status));
    else
        e.metaType = -1;

    const auto length = (size_t) variable();
    if (length > track.end - track.position)
        malformed (trackIndex, "an event longer than the track");
    e.payload = track.position;
    e.payloadSize = length;
    track.position += length;

    if (status == 0xff && e.metaType == 0x2f)
        track.position = track.end; // end of track: anything after it is not part of it

    // The file format's escape for messages that are no system exclusive: a
    // clock message, or a Song Position Pointer, goes on as that message.
    if (status == 0xf7 && length >= 1 && length <= 3)
    {
        const auto* p = &bytes[e.payload];
        // F7 01 F8 becomes a bare F8 with no data. A song position with a data byte above 7F stays
        // an F7 event and is not played.
        if ((length == 1 && isClockByte (p[0])) || (length == 3 && p[0] == 0xf2 && ((p[1] | p[2]) & 0x80) == 0))
        {
            e.status = p[0];
            e.dataSize = (int) length - 1;
            for (int i = 0; i < e.dataSize; ++i)
                e.data[i] = p[1 + i];
        }
    }
    return Step::event;
}

juce::int64 MidiFileReader::sampleAt (juce::int64 tick) const
{
    long double samples;
    if (ticksPerQuarter > 0)
    {
        // Finds the last tempo at or before the tick; an event exactly on a change uses the new
        // tempo.
        const auto t = std::upper_bound (tempos.begin(), tempos.end(), tick, [] (juce::int64 k, const Tempo& x) { return k < x.tick; }) - 1;
        // Integer arithmetic up to here means one rounding per event and no drift. With 250000
        // from tick 960, tick 1200 gives 540000000, or 1.125 s: sample 54000 at 48 kHz.
        const __int128 elapsed = t->elapsed + (__int128) (tick - t->tick) * t->microsPerQuarter;
        samples = (long double) elapsed * (long double) rate / ((long double) ticksPerQuarter * 1.0e6L);
    }
    else
        samples = (long double) tick / (long double) ticksPerSecond * (long double) rate;

    // Checked before rounding, since the result must fit 64 bits; the negated form also catches
    // NaN.
    if (! (samples < 9.0e18L))
        return std::numeric_limits<juce::int64>::max();
    return (juce::int64) std::llroundl (samples);
}

bool MidiFileReader::next (TimedMidi& out)
{
    if (queue.empty())
        return false;

    // The smallest tick comes out first, and at equal ticks the lower track index.
    const auto t = queue.top().second;
    queue.pop();

    // A reference into heads, so everything must be copied out before the decode below overwrites
    // it.
    const auto& e = heads[t];
    out.sample = sampleAt (e.tick);
    out.bytes[0] = e.status;
    out.bytes[1] = e.data[0];
    out.bytes[2] = e.data[1];
    out.size = 1 + e.dataSize;

    // Only the track just served needs a new head. Ticks never decrease within a track, so the
    // queue's top remains the earliest event of all.
    while (decode (tracks[t], heads[t], t) == Step::event)
        if (playable (heads[t].status))
        {
            queue.push ({ heads[t].tick, t });
            break;
        }
    return true;
}
} // namespace vorn::render
