// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Signals end the process at any stage (a blocked open() of a FIFO, a reader
// that hangs) with the temporary output removed; in a batch they stop the
// renders under way, whose leftovers the batch removes.
#pragma once

namespace vorn::render
{
void installSignalHandlers();
void setProgressLineDrawn (bool);
bool interruptRequested();

/** The renders a batch runs, one slot each (at most maxChildren at once). */
constexpr int maxChildren = 1024;
void watchChild (int slot, int pid);

/** The one temporary file of a render, removed if a signal ends it. */
void armTemporary (const char* path);
void disarmTemporary();

/** A render started by a batch tells it the temporary it writes, so that the
    batch can remove it should the render be killed. */
void setReportDescriptor (int fd);
void reportTemporary (const char* path);
} // namespace vorn::render
