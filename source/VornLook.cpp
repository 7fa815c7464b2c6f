// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "VornLook.h"

#include "Palette.h"

#include <cmath>

// Colours the framework's standard widgets through its colour table and draws rotary sliders by
// hand. The constructor fills the table once, pairing light text with dark surfaces and dark text
// with the accent. drawRotarySlider keeps no state: it works out the geometry from the bounds it
// is given, then paints the track, the value arc, the disc and the pointer in that order, each
// over the last.
VornLook::VornLook()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff252e36));
    setColour (juce::TextButton::buttonOnColourId, palette::accent);
    setColour (juce::TextButton::textColourOffId, palette::text);
    setColour (juce::TextButton::textColourOnId, palette::background);
    setColour (juce::ComboBox::backgroundColourId, palette::panel);
    setColour (juce::ComboBox::textColourId, palette::text);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff36433e));
    setColour (juce::Slider::textBoxTextColourId, palette::text);
    // The alpha byte is 0, so the text box gets no visible outline.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::thumbColourId, palette::accent);
    setColour (juce::Slider::trackColourId, palette::accent);
    setColour (juce::ToggleButton::textColourId, palette::muted);
    setColour (juce::ToggleButton::tickColourId, palette::accent);
    setColour (juce::PopupMenu::backgroundColourId, palette::panel);
    setColour (juce::PopupMenu::textColourId, palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, palette::background);

    // Tooltips in the palette rather than the framework's grey.
    setColour (juce::TooltipWindow::backgroundColourId, palette::panel);
    setColour (juce::TooltipWindow::textColourId, palette::text);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0xff36433e));
}

VornLook::~VornLook() = default;

void VornLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                 float sliderPosProportional, float rotaryStartAngle,
                                 float rotaryEndAngle, juce::Slider&)
{
    // Leaves 9 pixels on each side for the arc's stroke. A 60 by 60 area gives w = h = 42, r = 21
    // and a centre 30 pixels in.
    const float w = juce::jmax ((float) width - 18.0f, 0.0f);
    const float h = juce::jmax ((float) height - 18.0f, 0.0f);
    const float r = juce::jmin (w, h) / 2.0f;
    const float cx = (float) x + 9.0f + w / 2.0f;
    const float cy = (float) y + 9.0f + h / 2.0f;

    // Too small for a body (the editor never lays a knob out like this): draw nothing.
    if (r < 6.0f)
        return;

    const juce::PathStrokeType stroke (3.0f);

    juce::Path track;
    // The last argument starts a new sub-path; without it a line would run to the arc from the
    // path's origin.
    track.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colour (0xff344039));
    g.strokePath (track, stroke);

    // Linear between the two end angles: a proportion of 0.5 lands halfway along the track.
    const float a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, a, true);
    g.setColour (palette::accent);
    g.strokePath (value, stroke);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff39423f), cx, cy - r,
                                             juce::Colour (0xff1d2526), cx, cy + r, false));
    // The disc stays 6 pixels inside the arc: r = 21 gives a diameter of 30. The early return for
    // r below 6 keeps this from going negative.
    g.fillEllipse (cx - r + 6.0f, cy - r + 6.0f, 2.0f * r - 12.0f, 2.0f * r - 12.0f);

    // Arc angles run clockwise from the top, but sine and cosine start at the right, hence the
    // quarter turn. For a = 0 this gives s = -1 and c = 0, straight up since y grows downwards.
    const float s = std::sin (a - juce::MathConstants<float>::halfPi);
    const float c = std::cos (a - juce::MathConstants<float>::halfPi);
    g.setColour (palette::text);
    g.drawLine (cx + 0.45f * r * c, cy + 0.45f * r * s, cx + 0.73f * r * c, cy + 0.73f * r * s, 2.5f);
}
