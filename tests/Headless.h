// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>

/** Every processor reads the player's own presets when it is made; tests see
    an empty preset folder unless they make one, whoever runs them. */
inline void keepTestsOffUserPresets()
{
    setenv ("XDG_DATA_HOME", "/nonexistent/vorn-xy-test-data", 1);
}

/** Called first in a test executable's main. The framework connects to ":0"
    when DISPLAY is unset, which may be another job's Xvfb that goes away
    mid-run and takes the test process with it; painting needs no display, so
    one that cannot exist keeps every test off X. */
inline void keepTestsOffAnyDisplay()
{
    setenv ("DISPLAY", ":65535", 1);
    keepTestsOffUserPresets();
}
