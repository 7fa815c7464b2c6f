// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Collects the areas that a component and its children ask to repaint, as a
    window would, without a window: the framework hands every repaint of a
    component to its cached image before it goes to the window. Installed on
    the editor, it sees the editor's own repaints and those of every child. */
class RepaintLog final : public juce::CachedComponentImage
{
public:
    /** Installs a log on the component, which owns it from then on. */
    static RepaintLog& attach (juce::Component& c)
    {
        auto* log = new RepaintLog (c);
        c.setCachedComponentImage (log);
        return *log;
    }

    /** The areas asked for since the last call, in the component's coordinates. */
    juce::RectangleList<int> take()
    {
        auto result = areas;
        areas.clear();
        return result;
    }

    void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        areas.add (component.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

private:
    explicit RepaintLog (juce::Component& c) : component (c) {}

    juce::Component& component;
    juce::RectangleList<int> areas;
};

/** Repaints the areas of an earlier full picture of the component the way a
    window does: each area cleared, then the component painted clipped to them. */
inline void repaintAreas (juce::Component& c, juce::Image& picture, const juce::RectangleList<int>& areas)
{
    for (const auto& r : areas)
        picture.clear (r);

    juce::Graphics g (picture);
    if (g.reduceClipRegion (areas))
        c.paintEntireComponent (g, true);
}

/** Runs one tick of a component's private timer, as the framework's timer
    thread would. A C-style cast is the one conversion that may name a private base. */
template <typename WithPrivateTimer>
void tick (WithPrivateTimer& c)
{
    ((juce::Timer&) c).timerCallback();
}
