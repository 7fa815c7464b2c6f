// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "GridRestarts.h"

#include <algorithm>
#include <cmath>

namespace
{
// The engine's fade law: 0 at a segment's first frame and at its end, rising
// and falling over min (12 % of its length, 180 samples).
constexpr double fadeShare = 0.12, longestFade = 180.0;
// The shortest length whose fade is the longest.
constexpr double longestFadeFrom = longestFade / fadeShare;

// A segment that begins this close before the grid point it is limited to
// would fade in and out over a few samples: a click. It runs past the grid
// point instead and fades out there like any running segment.
constexpr double shortestLimited = longestFade;

// Frames one segment needs before it may end, if it may not last `due` more.
double framesToEnd (double length, double count, double due) noexcept
{
    const double left = length - count;
    if (! (length > 0.0) || ! (left > due))
        return 0.0;
    // Shortened, a segment would fade over 12 % of its new length: it keeps
    // its fade only if it stays long enough for the longest one, and one too
    // short for that plays to its end. One fading out already ends by itself.
    const double fade = std::min (fadeShare * length, longestFade);
    if (left <= fade || fadeShare * length < longestFade)
        return left;
    return std::min (left, std::max (fade, longestFadeFrom + 1.0 - count));
}

// Frames until a segment that runs now ends, or infinity.
double framesLeft (double length, double count) noexcept
{
    return length > 0.0 && length > count ? length - count : std::numeric_limits<double>::infinity();
}

// The segment has run its length: the engine begins the next one with the next frame.
bool endsNow (double length, double count) noexcept { return length > 0.0 && count >= length; }
} // namespace

double GridRestarts::framesToFadeOut (const WarpEngine& e, double due) noexcept
{
    return std::max (framesToEnd (e.reverseLength, e.reverseCount, due), framesToEnd (e.stutterLength, e.stutterCount, due));
}

void GridRestarts::endSegments (WarpEngine& engine, double dueFrames, double following) noexcept
{
    const double end = std::max (dueFrames, framesToFadeOut (engine, dueFrames));
    if (end >= 1.0)
        engine.limitSegments (end);

    if (following > end)
        engine.limitSegments (following);
}

void GridRestarts::beginBlock (TempoGrid& grid, WarpEngine& engine) noexcept
{
    if (! grid.locked())
    {
        // Segments run free again: the next ones may pass the last grid point.
        restart = TempoGrid::none;
        if (due != unknown)
            engine.limitSegments (unknown);
        due = unknown;
        return;
    }

    restart = grid.nextRestart();
    if (restart == 0)
        return;

    // At a steady tempo this is the grid point the engine was told of, and
    // nothing changes; a new tempo moves it.
    const double coming = restart != TempoGrid::none ? (double) restart : grid.framesToNextGridPoint (0);
    if (coming != due)
        endSegments (engine, coming, coming);
    due = coming;
}

void GridRestarts::restartAt (int sample, TempoGrid& grid, WarpEngine& engine) noexcept
{
    // The following grid point is taken before the next restart is asked for,
    // which consumes it.
    const double following = grid.framesToNextGridPoint (sample);
    endSegments (engine, 0.0, following);
    due = (double) sample + following;
    restart = grid.nextRestart();
}

void GridRestarts::endBlock (int numSamples) noexcept
{
    if (due != unknown)
        due -= (double) numSamples;
}

void GridRestarts::beforeRun (WarpEngine& engine) noexcept
{
    const double limit = engine.segmentLimit;
    if (limit >= 1.0 && limit < shortestLimited
        && (endsNow (engine.reverseLength, engine.reverseCount) || endsNow (engine.stutterLength, engine.stutterCount)))
        engine.limitSegments (unknown);
}

int GridRestarts::framesToSegmentEnd (const WarpEngine& engine, int most) noexcept
{
    if (! (engine.segmentLimit >= 1.0 && engine.segmentLimit < unknown))
        return most;
    const double left = std::min (framesLeft (engine.reverseLength, engine.reverseCount),
                                  framesLeft (engine.stutterLength, engine.stutterCount));
    return left < (double) most ? std::max (1, (int) std::ceil (left)) : most;
}
