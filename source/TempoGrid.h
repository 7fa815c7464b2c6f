// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <limits>

/** Slices in time with the song: the slice length that a division gives at the
    host's tempo, and the samples of a block at which segments restart because
    the song position crosses a multiple of it.

    Framework-free and allocation-free; the processor drives it once per block
    from the audio thread. A host that reports nonsense (no tempo, a tempo that
    is not a positive finite number, positions that jump every block) gets no
    restarts rather than segments that stick or race.
*/
class TempoGrid
{
public:
    static constexpr int numDivisions = 8;
    static constexpr int defaultDivision = 4; // 1/8

    struct Division
    {
        const char* name;
        double quarters; // length in quarter notes (beats)
    };
    // In the header, so that the parameter table can name them in any program.
    static constexpr std::array<Division, numDivisions> divisions { {
        { "1/32", 0.125 },
        { "1/16T", 1.0 / 6.0 },
        { "1/16", 0.25 },
        { "1/8T", 1.0 / 3.0 },
        { "1/8", 0.5 },
        { "1/4T", 2.0 / 3.0 },
        { "1/4", 1.0 },
        { "1/2", 2.0 },
    } };

    /** What the host reported for this block. */
    struct Transport
    {
        double bpm = 0.0; // not a positive finite number: no tempo
        bool playing = false;
        bool hasPosition = false;
        double ppq = 0.0; // song position in quarter notes at the block's first sample
    };

    /** Whether a reported tempo can drive the slice length. */
    static bool usableTempo (double bpm) noexcept;

    /** The division's length in quarter notes, halved or doubled until it lasts
        25 to 750 ms at this tempo (which a usableTempo always allows). */
    static double foldedQuarters (int division, double bpm) noexcept;

    /** The folded length in milliseconds. */
    static double foldedMilliseconds (int division, double bpm) noexcept;

    /** Forgets the song position (a new preparation, sync switched off). */
    void reset() noexcept;

    /** Reads one block's transport. With sync off, call reset() instead. */
    void beginBlock (const Transport& transport, int division, double sampleRate, int numSamples) noexcept;

    /** This block has a usable tempo: the slice follows it. */
    bool hasTempo() const noexcept { return tempo; }
    double windowMilliseconds() const noexcept { return window; }

    /** This block's segments follow the grid (restarts and boundaries). */
    bool locked() const noexcept { return lock; }

    static constexpr int none = std::numeric_limits<int>::max();

    /** The next restart of the block, in order: its sample index, or none
        when there is none left. Each restart is given once. */
    int nextRestart() noexcept;

    /** Frames from sample index `from` to the next grid point after it not yet
        given by nextRestart (possibly beyond this block); infinity when not
        locked. */
    double framesToNextGridPoint (int from) const noexcept;

private:
    double sampleOf (double gridPpq) const noexcept;

    bool tempo = false, lock = false;
    double window = 0.0;
    int length = 0;
    double ppqStart = 0.0, samplesPerQuarter = 0.0, grid = 0.0; // grid: folded length in quarters
    bool jumpPending = false;
    double nextGrid = 0.0;   // index of the next grid point, in grid lengths
    double lastGiven = -1.0; // sample of the last restart given in this block

    // Between blocks.
    bool known = false;          // the previous block played with a usable position
    bool lastJumped = false;     // ... and it was a jump
    double expectedPpq = 0.0;    // where this block should begin if the song runs on
    double lastRestartPpq = 0.0; // song position of the last restart, at or before which no grid point restarts
};
