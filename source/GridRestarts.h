// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <limits>

#include "TempoGrid.h"
#include "engine/WarpEngine.h"

/** Restarts the warp engine's reverse segments and stutter plays on the song's
    grid without ever cutting one: where a restart (a grid point the running
    segment was not made to end on, a new tempo, a loop or jump, sync switched
    on) finds a segment mid-way, it fades out over its fade and the new one
    begins after it; from then on segments end on the grid points.

    What the engine is told depends only on where the grid points lie and on
    the engine's own state there, never on where a block begins, so at a steady
    tempo the output is the same for every block size. Audio thread only. */
class GridRestarts
{
public:
    /** Forgets the grid (a new preparation). */
    void reset() noexcept { due = unknown; }

    /** After the grid has read the block's transport: lifts the limit when the
        grid is not followed, and moves it where a new tempo moved the coming
        grid point. */
    void beginBlock (TempoGrid& grid, WarpEngine& engine) noexcept;

    /** The sample of the block's next restart, or TempoGrid::none. */
    int next() const noexcept { return restart; }

    /** At sample next() of the block, before its frame is processed. */
    void restartAt (int sample, TempoGrid& grid, WarpEngine& engine) noexcept;

    /** Before each run of frames: where a segment has just ended so close
        before the grid point that the next would be only a few samples long,
        the next runs past it instead. */
    static void beforeRun (WarpEngine& engine) noexcept;

    /** Frames to the end of the first running segment while segments are
        limited, at most `most`: a run is split there so that beforeRun sees it. */
    static int framesToSegmentEnd (const WarpEngine& engine, int most) noexcept;

    void endBlock (int numSamples) noexcept;

    /** Frames from now until the engine's running segments can have ended if
        each one that lasts more than `due` more frames is shortened: each
        fades out over its fade (min (12 % of its length, 180 samples)), from
        the level it has, never jumping up or down. 0 when none needs it. */
    static double framesToFadeOut (const WarpEngine& engine, double due) noexcept;

private:
    // Segments end `due` frames from now, or where their fades let them if
    // later; those that begin after them end `following` frames from now.
    static void endSegments (WarpEngine& engine, double due, double following) noexcept;

    static constexpr double unknown = std::numeric_limits<double>::infinity();
    int restart = TempoGrid::none;
    double due = unknown; // frames from the block's first sample to the grid point the engine was told of
};
