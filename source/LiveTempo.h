// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

/** A tempo from a player's taps: the average of the last few intervals.

    Two taps start it; a pause of more than two seconds starts over; a tap
    sooner than 200 ms after the last is a switch's bounce and is ignored, so
    every interval, and with it the tempo, lies within 30 to 300 BPM. An
    interval far off the running average is a new tempo: the average restarts
    from it rather than dragging the old one along for four taps.
    Framework-free and allocation-free. */
class TapTempo
{
public:
    static constexpr double slowestBpm = 30.0, fastestBpm = 300.0;

    /** A tap at this time in seconds, on any clock that only runs forward.
        True when it gives a (new) tempo. */
    bool tap (double seconds) noexcept;

    /** The tapped tempo, or 0 before two taps. */
    double bpm() const noexcept { return tempo; }

    /** A tempo kept from before (a saved state): out of range or not a
        number gives none. Forgets the taps. */
    void setBpm (double bpm) noexcept;

    /** Whether a stored tempo is one taps can give. */
    static bool valid (double bpm) noexcept;

private:
    static constexpr int averaged = 4; // intervals
    std::array<double, averaged + 1> times {};
    int count = 0;
    double tempo = 0.0;
};

/** The tempo and song position of an incoming MIDI clock: 24 clocks a
    quarter note, Start / Continue / Stop and Song Position Pointer.

    The tempo is the slope of a least-squares line through the arrival times
    of the last 192 clocks (eight beats), so that the jitter of a MIDI cable or
    a USB interface (a millisecond either way) moves it by hundredths of a BPM
    rather than by whole ones; a clock far off the line twice in a row means
    the tempo changed, and the line restarts from the newest clocks. The song
    position is read off the same line, so it runs as smoothly as the tempo:
    after Start the next clock is position 0, as the MIDI standard has it.
    A clock that has been silent for half a second is gone.

    Times are in samples on one running count. Framework-free and
    allocation-free: the processor drives it from the audio thread. */
class MidiClock
{
public:
    static constexpr int clocksPerQuarter = 24;

    /** Forgets everything (a new preparation). */
    void reset() noexcept;

    /** One message at a sample time; anything but the real-time and song
        position messages is ignored. */
    void message (const std::uint8_t* bytes, int size, double sample, double sampleRate) noexcept;

    /** Drops a clock that has stopped arriving. Call once per block. */
    void expire (double now, double sampleRate) noexcept;

    /** A clock arrives steadily enough to give a tempo. */
    bool hasTempo() const noexcept { return fitted; }
    double bpm (double sampleRate) const noexcept;

    /** Started or continued, and the first clock since has come. */
    bool playing() const noexcept { return fitted && running; }

    /** The song position in quarter notes at a sample time (while playing). */
    double quarters (double sample) const noexcept;

private:
    void clock (double sample, double sampleRate) noexcept;
    void fit() noexcept;

    static constexpr int window = 192;    // clocks on the line
    static constexpr int leastClocks = 6; // before the first tempo
    std::array<double, window> times {};  // ring, by clock index
    std::int64_t clocks = 0;              // clocks since reset: the index of the next
    int held = 0;                         // clocks in the ring
    int misses = 0;                       // clocks in a row far off the line

    bool fitted = false;
    bool lineOfRing = false; // the line was fitted to the clocks now held
    double meanIndex = 0.0, meanTime = 0.0, samplesPerClock = 0.0;

    bool running = false;          // between Start/Continue and Stop
    bool awaitingFirst = false;    // started or continued; the first clock not yet here
    std::int64_t nextPosition = 0; // the song position, in clocks, of the next clock that plays
    std::int64_t origin = 0;       // the clock index at song position 0
};
