// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorRepaints.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "XYPad.h"

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

/** What a host sees of the processor: gesture brackets and parameter writes,
    in order, as "begin x", "x=0.5", "end x". */
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (VornProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    std::string idOf (int index) const
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return p != nullptr ? p->paramID.toStdString() : "?";
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        std::ostringstream s;
        s << idOf (index) << "=" << (p != nullptr ? p->convertFrom0to1 (normalised) : normalised);
        events.push_back (s.str());
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + idOf (index));
        if (++open[idOf (index)] > 1)
            nested = true;
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + idOf (index));
        if (--open[idOf (index)] < 0)
            unmatchedEnd = true;
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** True when every gesture that began has ended, none nested, none ended twice. */
    bool balanced() const
    {
        for (const auto& [id, count] : open)
            if (count != 0)
                return false;
        return ! nested && ! unmatchedEnd;
    }

    std::vector<std::string> take()
    {
        auto result = std::move (events);
        events.clear();
        return result;
    }

    VornProcessor& processor;
    std::vector<std::string> events;
    std::map<std::string, int> open;
    bool nested = false, unmatchedEnd = false;
};

/** A processor with its editor open, as a host would have it, plus ways to
    look at the editor and poke it without a display. */
struct EditorHarness
{
    EditorHarness() { open(); }
    ~EditorHarness() { editor.reset(); }

    void open() { editor.reset (processor.createEditor()); }

    /** Runs one tick of the editor's refresh, as its timer would. */
    void refresh() { tick (dynamic_cast<VornEditor&> (*editor)); }

    /** Runs one tick of the pad's repaint timer. */
    void tickPad() { tick (pad()); }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    /** A failed widget lookup: the test that made it stops with this message and
        fails; the other tests run on. */
    struct WidgetMissing : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** The child of the given type with exactly these bounds (the layout table);
        never null. */
    template <typename Widget>
    Widget* widgetAt (juce::Rectangle<int> bounds)
    {
        // The widgets sit on the editor's one surface, in layout coordinates.
        for (auto* surface : editor->getChildren())
            for (auto* child : surface->getChildren())
                if (auto* w = dynamic_cast<Widget*> (child); w != nullptr && child->getBounds() == bounds)
                    return w;
        int status = 0;
        std::unique_ptr<char, void (*) (void*)> type (abi::__cxa_demangle (typeid (Widget).name(), nullptr, nullptr, &status),
                                                      std::free);
        throw WidgetMissing ("no " + std::string (status == 0 ? type.get() : typeid (Widget).name()) + " at ("
                             + bounds.toString().toStdString() + ") in the editor");
    }

    XYPad& pad() { return *widgetAt<XYPad> ({ 6, 146, 600, 326 }); }
    juce::TextButton& modeButton (int i) { return *widgetAt<juce::TextButton> ({ 28 + 218 * i, 100, 208, 34 }); }
    juce::TextButton& learnButton (int i) { return *widgetAt<juce::TextButton> ({ 626, 240 + 36 * i, 266, 30 }); }
    juce::TextButton& engageButton() { return *widgetAt<juce::TextButton> ({ 626, 190, 266, 38 }); }
    juce::TextButton& clearButton() { return *widgetAt<juce::TextButton> ({ 778, 350, 114, 24 }); }
    juce::ToggleButton& invertButton() { return *widgetAt<juce::ToggleButton> ({ 626, 350, 140, 24 }); }
    juce::ComboBox& presetBox() { return *widgetAt<juce::ComboBox> ({ 618, 29, 274, 34 }); }
    juce::TextButton& tapButton() { return *widgetAt<juce::TextButton> ({ 626, 454, 266, 24 }); }
    juce::Slider& knob (int i) { return *widgetAt<juce::Slider> ({ 28 + 146 * i, 505, 134, 111 }); }
    juce::Label& stateLabel() { return *widgetAt<juce::Label> ({ 626, 151, 266, 25 }); }
    juce::Label& midiLabel() { return *widgetAt<juce::Label> ({ 24, 635, 700, 22 }); }

    void set (const char* id, float plain) { processor.setParameter (id, plain); }
    float get (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    VornProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** A mouse event from the desktop's main pointer at a position local to the component. */
inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos { x, y };
    return { juce::Desktop::getInstance().getMainMouseSource(), pos,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, 1, false };
}

/** A press and release in the middle of a button, through its own mouse handling. */
inline void click (juce::Component& button)
{
    const auto e = mouseAt (button, (float) button.getWidth() / 2.0f, (float) button.getHeight() / 2.0f);
    button.mouseDown (e);
    button.mouseUp (e);
}
