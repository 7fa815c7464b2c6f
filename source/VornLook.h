// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look: the framework's dark scheme recoloured to the palette,
    plus knobs drawn as a thin arc around a shaded disc with a pointer. */
class VornLook : public juce::LookAndFeel_V4
{
public:
    VornLook();
    ~VornLook() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
};
