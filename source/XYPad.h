// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VornProcessor;

/** The playing surface. Holding a press opens the touch gate (`engage`) and
    the position sets `x` (left to right) and `y` (bottom to top); the release
    closes the gate. Every press is one set of change gestures on x, y and
    engage. The pad repaints itself at 30 Hz from the parameter tree, so it
    shows the values whoever wrote them. */
class XYPad : public juce::Component, private juce::Timer
{
public:
    explicit XYPad (VornProcessor&);
    ~XYPad() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Maps a mouse position inside the pad area to `x` and `y` and writes both. */
    void move (const juce::MouseEvent&);

private:
    void timerCallback() override;

    juce::Rectangle<float> padArea() const;
    void release();

    VornProcessor& processor;
    bool dragging = false;

    // The pointer whose press opened the gestures. With several pointers down
    // only that one drags and releases, so the host sees one balanced set.
    int dragSource = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYPad)
};
