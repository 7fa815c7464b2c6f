// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <string>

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

/** Called next: the editor remembers the user's window size in the user's
    settings folder, which tests must neither read nor write. A fresh folder of
    its own for each run, with XDG_CONFIG_HOME unset so the folder follows. */
inline void keepTestsOutOfTheUsersHome()
{
    static std::string folder;
    folder = (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "/tmp") + std::string ("/vorn-tests-home.XXXXXX");
    if (mkdtemp (folder.data()) == nullptr)
        return;
    setenv ("HOME", folder.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    // What the tests wrote there is theirs alone.
    std::atexit ([] {
        if (std::system (("rm -rf '" + folder + "'").c_str()) != 0)
            return;
    });
}
