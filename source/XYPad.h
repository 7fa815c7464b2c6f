// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class VornProcessor;

/** The plain value of a parameter as the editor shows it. A host can write a
    NaN into a parameter, which the sound treats as the parameter's default; the
    editor shows that default too, and never converts a NaN to a pixel or an int. */
float shownValue (VornProcessor&, const char* parameterId);

/** The playing surface. Holding a press opens the touch gate (`engage`) and
    the position sets `x` (left to right) and `y` (bottom to top); the release
    closes the gate. Every press is one set of change gestures on x, y and
    engage. The pad reads the parameter tree at 30 Hz, so it shows the values
    whoever wrote them, and redraws only when the picture changed. */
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

    /** Ends a press still held, exactly as its release would; nothing when the
        pad is not held. A window closed mid-press never sends the release, and
        the hold is momentary: it must not outlive the window, nor be saved. */
    void endHold();

private:
    /** Everything the picture depends on. */
    struct Frame
    {
        juce::Rectangle<float> area;
        juce::Point<float> puck;
        bool open = false;

        bool operator== (const Frame& other) const noexcept
        {
            return area == other.area && puck == other.puck && open == other.open;
        }
        bool operator!= (const Frame& other) const noexcept { return ! operator== (other); }
    };

    void timerCallback() override;

    juce::Rectangle<float> padArea() const;
    Frame currentFrame() const;
    void release();
    const juce::Image& glow (bool open);

    VornProcessor& processor;
    bool dragging = false;

    // The pointer whose press opened the gestures. With several pointers down
    // only that one drags and releases, so the host sees one balanced set.
    int dragSource = -1;

    // The frame the last tick asked the window to show. Every paint draws this
    // one: a value written between a tick and its paint and gone again by the
    // next tick would otherwise stay on screen, and a window that redraws part
    // of the pad for its own reasons would show two frames at once.
    std::optional<Frame> shown;

    juce::Image glowSprites[2]; // gate closed, gate open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYPad)
};
