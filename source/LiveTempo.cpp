// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "LiveTempo.h"

#include <algorithm>
#include <cmath>

//==============================================================================
bool TapTempo::valid (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm >= slowestBpm && bpm <= fastestBpm;
}

void TapTempo::setBpm (double bpm) noexcept
{
    tempo = valid (bpm) ? bpm : 0.0;
    count = 0;
}

bool TapTempo::tap (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return false;

    if (count > 0)
    {
        const double since = seconds - times[(size_t) count - 1];
        if (! (since >= 0.0) || since > 60.0 / slowestBpm)
            count = 0; // a pause (or a clock that went back): start over
        else if (since < 60.0 / fastestBpm - 1.0e-6)
            return false; // a bounce (the allowance keeps exactly 300 BPM in)
        else if (count >= 2)
        {
            const double average = (times[(size_t) count - 1] - times[0]) / (count - 1);
            if (std::abs (since - average) > 0.25 * average)
            {
                times[0] = times[(size_t) count - 1];
                count = 1;
            }
        }
    }

    if (count == (int) times.size())
    {
        std::copy (times.begin() + 1, times.end(), times.begin());
        --count;
    }
    times[(size_t) count++] = seconds;
    if (count < 2)
        return false;

    tempo = std::clamp (60.0 * (count - 1) / (times[(size_t) count - 1] - times[0]), slowestBpm, fastestBpm);
    return true;
}

//==============================================================================
void MidiClock::reset() noexcept
{
    *this = MidiClock();
}

void MidiClock::message (const std::uint8_t* bytes, int size, double sample, double sampleRate) noexcept
{
    if (bytes == nullptr || size < 1)
        return;

    switch (bytes[0])
    {
        case 0xf8:
            clock (sample, sampleRate);
            break;
        case 0xfa: // Start: from the top on the next clock
            running = false;
            awaitingFirst = true;
            nextPosition = 0;
            break;
        case 0xfb: // Continue: from where it stopped (or the pointer) on the next clock
            running = false;
            awaitingFirst = true;
            break;
        case 0xfc:
            running = awaitingFirst = false;
            break;
        case 0xf2: // Song Position Pointer, in sixteenths; only heeded while stopped
            if (size >= 3 && ((bytes[1] | bytes[2]) & 0x80) == 0 && ! running)
                nextPosition = (std::int64_t) ((bytes[2] << 7) | bytes[1]) * 6;
            break;
        default:
            break;
    }
}

void MidiClock::clock (double sample, double sampleRate) noexcept
{
    if (! std::isfinite (sample))
        return;

    const std::int64_t index = clocks;

    // Far off the line twice in a row: a new tempo (or a clock that paused),
    // and the line starts again from the last clock and this one.
    if (fitted && lineOfRing)
    {
        const double predicted = meanTime + samplesPerClock * ((double) index - meanIndex);
        if (std::abs (sample - predicted) > std::max (0.25 * samplesPerClock, 0.003 * sampleRate))
        {
            if (++misses >= 2)
            {
                held = std::min (held, 1);
                misses = 0;
                lineOfRing = false;
            }
        }
        else
            misses = 0;
    }

    times[(size_t) (index % window)] = sample;
    ++clocks;
    held = std::min (held + 1, window);
    fit();

    if (awaitingFirst)
    {
        origin = index - nextPosition;
        running = true;
        awaitingFirst = false;
    }
    if (running)
        nextPosition = index - origin + 1;
}

void MidiClock::fit() noexcept
{
    if (held < leastClocks)
        return; // the line so far, if any, stays

    // Least squares of time over index, both taken relative to the newest
    // clock so that the sums stay small.
    const std::int64_t newest = clocks - 1;
    const double newestTime = times[(size_t) (newest % window)];
    double sumI = 0.0, sumT = 0.0;
    for (int j = 0; j < held; ++j)
    {
        sumI -= j;
        sumT += times[(size_t) ((newest - j) % window)] - newestTime;
    }
    const double meanI = sumI / held, meanT = sumT / held;
    double sxx = 0.0, sxy = 0.0;
    for (int j = 0; j < held; ++j)
    {
        const double di = -j - meanI;
        sxx += di * di;
        sxy += di * (times[(size_t) ((newest - j) % window)] - newestTime - meanT);
    }
    const double slope = sxy / sxx;
    if (! (slope > 0.0) || ! std::isfinite (slope))
        return;

    samplesPerClock = slope;
    meanIndex = (double) newest + meanI;
    meanTime = newestTime + meanT;
    fitted = lineOfRing = true;
}

void MidiClock::expire (double now, double sampleRate) noexcept
{
    if (held == 0)
        return;
    const double last = times[(size_t) ((clocks - 1) % window)];
    if (now - last > 0.5 * sampleRate)
    {
        const auto position = nextPosition;
        reset();
        nextPosition = position;
    }
}

double MidiClock::bpm (double sampleRate) const noexcept
{
    return fitted ? 60.0 * sampleRate / (clocksPerQuarter * samplesPerClock) : 0.0;
}

double MidiClock::quarters (double sample) const noexcept
{
    if (! fitted)
        return 0.0;
    const double index = meanIndex + (sample - meanTime) / samplesPerClock;
    return (index - (double) origin) / clocksPerQuarter;
}
