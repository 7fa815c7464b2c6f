// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempoGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double shortestMs = 25.0, longestMs = 750.0;

// Beyond this the song position has too few fraction bits to place a sample.
constexpr double largestPosition = 1.0e9;

const TempoGrid::Division& divisionAt (int index) noexcept
{
    return TempoGrid::divisions[(size_t) std::clamp (index, 0, TempoGrid::numDivisions - 1)];
}
} // namespace

bool TempoGrid::usableTempo (double bpm) noexcept
{
    // Below one beat a minute or above a few thousand, a host is reporting
    // something other than a tempo.
    return std::isfinite (bpm) && bpm >= 1.0 && bpm <= 5000.0;
}

double TempoGrid::foldedQuarters (int division, double bpm) noexcept
{
    double quarters = divisionAt (division).quarters;
    if (! usableTempo (bpm))
        return quarters;

    double ms = quarters * 60000.0 / bpm;
    while (ms > longestMs)
    {
        ms *= 0.5;
        quarters *= 0.5;
    }
    while (ms < shortestMs)
    {
        ms *= 2.0;
        quarters *= 2.0;
    }
    return quarters;
}

double TempoGrid::foldedMilliseconds (int division, double bpm) noexcept
{
    return std::clamp (foldedQuarters (division, bpm) * 60000.0 / bpm, shortestMs, longestMs);
}

void TempoGrid::reset() noexcept
{
    tempo = lock = jumpPending = false;
    window = 0.0;
    known = lastJumped = false;
}

double TempoGrid::sampleOf (double gridPpq) const noexcept
{
    // The first sample at which the song position has reached the grid point;
    // the small allowance keeps a point that falls on a sample (up to rounding
    // of the host's position) on that sample.
    return std::ceil ((gridPpq - ppqStart) * samplesPerQuarter - 1.0e-4);
}

void TempoGrid::beginBlock (const Transport& transport, int division, double sampleRate, int numSamples) noexcept
{
    length = std::max (0, numSamples);
    lock = jumpPending = false;
    lastGiven = -1.0;

    tempo = usableTempo (transport.bpm) && sampleRate >= 1.0 && std::isfinite (sampleRate);
    if (! tempo)
    {
        window = 0.0;
        known = lastJumped = false;
        return;
    }
    window = foldedMilliseconds (division, transport.bpm);

    if (! transport.playing || ! transport.hasPosition || ! (std::abs (transport.ppq) <= largestPosition))
    {
        known = lastJumped = false;
        return;
    }

    samplesPerQuarter = sampleRate * 60.0 / transport.bpm;
    grid = foldedQuarters (division, transport.bpm);

    // The song runs on where this block starts within half a millisecond of
    // where the last one ended; anything else is a jump (a loop, a relocation,
    // the transport starting). A jump in the block after a jump means the host
    // reports positions that do not run: no restarts until they do.
    const double tolerance = std::max (1.0, 0.0005 * sampleRate);
    const bool jump = ! known || ! (std::abs (transport.ppq - expectedPpq) * samplesPerQuarter <= tolerance);
    lock = ! (jump && lastJumped);
    known = true;
    lastJumped = jump;
    // Where the song runs on, its position is carried from the last block:
    // hosts round what they report (Ardour to 1/1920 of a quarter note), and a
    // grid point that moved by those few samples between the block that ends
    // a segment on it and the block that restarts there would play a slice
    // once too often.
    ppqStart = jump ? transport.ppq : expectedPpq;
    expectedPpq = ppqStart + (double) length / samplesPerQuarter;

    if (jump)
        lastRestartPpq = transport.ppq;
    if (! lock)
        return;
    jumpPending = jump;

    // The first grid point at or after the block's start that has not started
    // a segment yet: a position that steps back a little never repeats one.
    nextGrid = std::floor (ppqStart / grid);
    while (sampleOf (nextGrid * grid) < 0.0)
        nextGrid += 1.0;
    const double halfSample = 0.5 / samplesPerQuarter;
    if (nextGrid * grid <= lastRestartPpq + halfSample)
        nextGrid = std::floor ((lastRestartPpq + halfSample) / grid) + 1.0;
}

int TempoGrid::nextRestart() noexcept
{
    if (! lock)
        return none;

    if (jumpPending)
    {
        jumpPending = false;
        lastGiven = 0.0;
        return 0;
    }

    // Restarts come strictly in order, one per sample at most (at absurd sample
    // rates several grid points could share one).
    double at = sampleOf (nextGrid * grid);
    while (at <= lastGiven)
    {
        nextGrid += 1.0;
        at = sampleOf (nextGrid * grid);
    }
    if (! (at < (double) length))
        return none;

    lastRestartPpq = nextGrid * grid;
    nextGrid += 1.0;
    lastGiven = std::max (0.0, at);
    return (int) lastGiven;
}

double TempoGrid::framesToNextGridPoint (int from) const noexcept
{
    if (! lock)
        return std::numeric_limits<double>::infinity();
    // A grid point on a jump's sample is that jump's restart, not the next one.
    double point = nextGrid, at = sampleOf (point * grid);
    while (at <= (double) from)
        at = sampleOf (++point * grid);
    return at - (double) from;
}
