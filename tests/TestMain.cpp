// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The framework's GUI side (message manager, fonts) is needed by the editor
// tests and harmless for the rest; no display is required for painting.
int main (int argc, char** argv)
{
    // Without DISPLAY the framework connects to ":0", which may be another
    // job's Xvfb that goes away mid-run; a display that cannot exist keeps the
    // suite headless for certain.
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":32767", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
