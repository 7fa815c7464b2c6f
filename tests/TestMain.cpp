// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Headless.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The framework's GUI side (message manager, fonts) is needed by the editor
// tests and harmless for the rest; no display is required for painting.
int main (int argc, char** argv)
{
    keepTestsOffAnyDisplay();
    keepTestsOutOfTheUsersHome();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
