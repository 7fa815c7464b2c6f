// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "XYPad.h"

#include "Palette.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
const char* const gestureIds[] { ParamId::x, ParamId::y, ParamId::engage };

constexpr float glowRadius = 130.0f;
constexpr int glowSize = 2 * 130 + 2; // the disc and a pixel around it
} // namespace

// The glow is the costliest part of a frame, so it is drawn once per gate state
// and then copied whole-pixel aligned. Centred on the pixel nearest the puck, it
// differs from one drawn at the puck's exact position by at most one level:
// the gradient falls by less than a third of a level per pixel.
const juce::Image& XYPad::glow (bool open)
{
    auto& sprite = glowSprites[open ? 1 : 0];
    if (sprite.isNull())
    {
        sprite = juce::Image (juce::Image::ARGB, glowSize, glowSize, true);
        juce::Graphics g (sprite);
        const float c = (float) glowSize / 2.0f;
        g.setGradientFill (juce::ColourGradient (palette::accent.withAlpha (open ? 0.15f : 0.045f), c, c,
                                                 juce::Colours::transparentBlack, c + glowRadius, c, true));
        g.fillEllipse (c - glowRadius, c - glowRadius, 2.0f * glowRadius, 2.0f * glowRadius);
    }
    return sprite;
}

float shownValue (VornProcessor& processor, const char* parameterId)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return 0.0f;

    const float v = processor.parameters.getRawParameterValue (parameterId)->load();
    return std::isfinite (v) ? v : parameter->convertFrom0to1 (parameter->getDefaultValue());
}

XYPad::XYPad (VornProcessor& p) : processor (p)
{
    startTimerHz (30);
}

XYPad::~XYPad()
{
    // A host must never be left with a gate held open or a gesture unfinished.
    endHold();
}

void XYPad::endHold()
{
    if (dragging)
        release();
}

juce::Rectangle<float> XYPad::padArea() const
{
    const auto b = getLocalBounds().toFloat();
    return { b.getX() + 22.0f, b.getY() + 22.0f,
             juce::jmax (b.getWidth() - 44.0f, 0.0f), juce::jmax (b.getHeight() - 44.0f, 0.0f) };
}

void XYPad::move (const juce::MouseEvent& e)
{
    const auto a = padArea();
    const auto pos = e.position;

    // A pad squeezed to nothing in one direction pins that axis at 0 rather
    // than dividing by zero.
    const float x = a.getWidth() > 0.0f ? (pos.x - a.getX()) / a.getWidth() : 0.0f;
    const float y = a.getHeight() > 0.0f ? (a.getBottom() - pos.y) / a.getHeight() : 0.0f;

    processor.setParameter (ParamId::x, juce::jlimit (0.0f, 1.0f, x));
    processor.setParameter (ParamId::y, juce::jlimit (0.0f, 1.0f, y));
}

void XYPad::mouseDown (const juce::MouseEvent& e)
{
    // A second pointer while one already plays is ignored: opening another
    // set of gestures would leave the host with unbalanced brackets.
    if (dragging)
        return;

    dragging = true;
    dragSource = e.source.getIndex();

    for (auto* id : gestureIds)
        processor.parameters.getParameter (id)->beginChangeGesture();

    processor.setParameter (ParamId::engage, 1.0f);
    move (e);
}

void XYPad::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging && e.source.getIndex() == dragSource)
        move (e);
}

void XYPad::mouseUp (const juce::MouseEvent& e)
{
    if (dragging && e.source.getIndex() == dragSource)
        release();
}

void XYPad::release()
{
    processor.setParameter (ParamId::engage, 0.0f);

    for (auto* id : gestureIds)
        processor.parameters.getParameter (id)->endChangeGesture();

    dragging = false;
    dragSource = -1;
}

XYPad::Frame XYPad::currentFrame() const
{
    const auto a = padArea();
    const float x = juce::jlimit (0.0f, 1.0f, shownValue (processor, ParamId::x));
    const float y = juce::jlimit (0.0f, 1.0f, shownValue (processor, ParamId::y));
    const bool open = shownValue (processor, ParamId::engage) > 0.5f;
    return { a, { a.getX() + x * a.getWidth(), a.getBottom() - y * a.getHeight() }, open };
}

void XYPad::timerCallback()
{
    const auto now = currentFrame();
    if (shown == now)
        return;

    // The crosshair runs across the whole area, so a moved puck changes the
    // whole area and its outline, never the margin. One rectangle, not one per
    // part: where the borders of several redrawn rectangles cut through text
    // or the outline, the renderer's edge pixels come out a shade different
    // from a whole redraw.
    if (shown.has_value() && shown->area == now.area)
        repaint (now.area.expanded (2.0f).getSmallestIntegerContainer());
    else
        repaint();

    shown = now;
}

void XYPad::paint (juce::Graphics& g)
{
    // Until the first tick, and after a resize the tick has not seen yet, the
    // tree is read directly.
    const auto frame = shown.has_value() && shown->area == padArea() ? *shown : currentFrame();
    const auto a = frame.area;
    const auto whole = a.toNearestInt();

    g.setColour (juce::Colour (0xff0c1215));
    g.fillRoundedRectangle (a, 10.0f);

    g.saveState();
    g.reduceClipRegion (whole);

    g.setColour (palette::accent.withAlpha (0.08f));
    for (int k = 1; k <= 7; ++k)
    {
        const auto column = (int) (a.getX() + a.getWidth() * (float) k / 8.0f);
        const auto row = (int) (a.getY() + a.getHeight() * (float) k / 8.0f);
        g.drawVerticalLine (column, a.getY(), a.getBottom());
        g.drawHorizontalLine (row, a.getX(), a.getRight());
    }

    const auto p = frame.puck;
    const bool open = frame.open;

    const auto centre = p.roundToInt();
    g.setOpacity (1.0f); // an image is drawn at the current colour's opacity
    g.drawImageAt (glow (open), centre.x - glowSize / 2, centre.y - glowSize / 2);

    g.setColour (palette::accent.withAlpha (0.35f));
    g.drawLine (p.x, a.getY(), p.x, a.getBottom(), 1.0f);
    g.drawLine (a.getX(), p.y, a.getRight(), p.y, 1.0f);

    g.setColour (open ? palette::accent : palette::muted);
    g.drawEllipse (p.x - 14.0f, p.y - 14.0f, 28.0f, 28.0f, 1.5f);
    g.fillEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f);

    auto captions = whole.reduced (12);
    captions.setSize (juce::jmax (captions.getWidth(), 0), juce::jmax (captions.getHeight(), 0));
    const int strip = juce::jmin (20, captions.getHeight());
    const auto bottom = captions.withTop (captions.getBottom() - strip);
    const auto top = captions.withHeight (strip);

    g.setColour (palette::muted);
    g.setFont (juce::Font (11.0f));
    g.drawText ("SLOW / LONG", bottom, juce::Justification::left, true);
    g.drawText ("FAST / SHORT", bottom, juce::Justification::right, true);
    g.drawText ("MORE EFFECT", top, juce::Justification::left, true);

    g.restoreState();

    g.setColour (juce::Colour (0xff3a493e));
    g.drawRoundedRectangle (a, 10.0f, 1.0f);
}
