// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the open editor redraws on its timers: nothing while nothing changes,
// and after a change exactly enough that the window shows the new picture.
#include "EditorHarness.h"

#include <functional>
#include <limits>

namespace
{
/** An editor shown as a window would show it, with its repaints logged. */
struct ShownEditor : EditorHarness
{
    ShownEditor()
    {
        editor->setVisible (true);
        log = &RepaintLog::attach (*editor);
        ticks();
        log->take();
    }

    /** One tick of each timer: the editor's refresh and the pad's. */
    void ticks()
    {
        refresh();
        tickPad();
    }

    /** What the window must show: the picture of another editor opened now on
        the same processor, which has seen no tick and holds nothing from before. */
    juce::Image truth()
    {
        std::unique_ptr<juce::AudioProcessorEditor> other (processor.createEditor());
        return other->createComponentSnapshot (other->getLocalBounds(), true, 1.0f);
    }

    /** Pixels that differ between two pictures of the editor. */
    static int differences (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    }

    RepaintLog* log = nullptr;
};

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

void hostWrites (VornProcessor& p, const char* id, float normalised)
{
    p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
}
} // namespace

TEST (EditorRepaints, NothingChangesNothingIsRedrawn)
{
    for (float level : { 0.0f, 0.4f, 1.7f, notANumber })
    {
        SCOPED_TRACE (level);
        ShownEditor h;
        h.processor.inputLevel.store (level);
        h.processor.outputLevel.store (level);
        h.set (ParamId::engage, 1.0f);
        h.set (ParamId::ccY, 12.0f);
        h.processor.learnTarget.store (LearnTarget::x);
        h.ticks();
        h.log->take();

        for (int i = 0; i < 5; ++i)
            h.ticks();
        EXPECT_TRUE (h.log->take().isEmpty()) << h.log->take().getBounds().toString();
    }
}

TEST (EditorRepaints, OneTickRedrawsWhatChanged)
{
    struct Case
    {
        const char* name;
        std::function<void (VornProcessor&)> change;
        int maxArea; // the most pixels the ticks may redraw; 0: no bound
        std::function<void (VornProcessor&)> before = [] (VornProcessor&) {};
    };
    const Case cases[] {
        // The pad's area and outline, and the X slider that follows x.
        { "puck nudged", [] (VornProcessor& p) { p.setParameter (ParamId::x, 0.52f); }, 560 * 286 + 240 * 26 },
        { "puck across the pad", [] (VornProcessor& p) { p.setParameter (ParamId::x, 0.02f); p.setParameter (ParamId::y, 0.03f); }, 0 },
        { "puck into a corner", [] (VornProcessor& p) { p.setParameter (ParamId::x, 1.0f); p.setParameter (ParamId::y, 1.0f); }, 0 },
        { "gate opened by MIDI",
          [] (VornProcessor& p) {
              p.setParameter (ParamId::ccTouch, 64.0f);
              p.midi (juce::MidiMessage::controllerEvent (1, 64, 127));
          },
          0 },
        { "host moves x and y", [] (VornProcessor& p) { hostWrites (p, ParamId::x, 0.8f); hostWrites (p, ParamId::y, 0.2f); }, 0 },
        { "host writes NaN to x", [] (VornProcessor& p) { hostWrites (p, ParamId::x, notANumber); }, 0,
          [] (VornProcessor& p) { p.setParameter (ParamId::x, 0.9f); } },
        { "mode", [] (VornProcessor& p) { p.setParameter (ParamId::mode, 2.0f); }, 0 },
        { "learn armed", [] (VornProcessor& p) { p.learnTarget.store (LearnTarget::touch); }, 0 },
        { "assignment", [] (VornProcessor& p) { p.setParameter (ParamId::ccX, 7.0f); }, 0 },
        { "controller received", [] (VornProcessor& p) { p.midi (juce::MidiMessage::controllerEvent (2, 9, 33)); }, 0 },
        { "knob moved by the host", [] (VornProcessor& p) { hostWrites (p, ParamId::tone, 0.1f); }, 0 },
        { "input level", [] (VornProcessor& p) { p.inputLevel.store (0.37f); }, 2 * 42 * 7 },
        { "output overload", [] (VornProcessor& p) { p.outputLevel.store (1.2f); }, 0 },
        { "level becomes NaN", [] (VornProcessor& p) { p.inputLevel.store (0.6f); p.outputLevel.store (notANumber); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ShownEditor h;
        c.before (h.processor);
        h.ticks();
        h.log->take();
        auto picture = h.snapshot();

        c.change (h.processor);
        h.ticks();
        const auto areas = h.log->take();
        const auto fresh = h.truth();
        ASSERT_GT (ShownEditor::differences (picture, fresh), 0);

        // The window's old picture, redrawn in the areas asked for, is the new picture.
        repaintAreas (*h.editor, picture, areas);
        EXPECT_EQ (ShownEditor::differences (picture, fresh), 0);

        if (c.maxArea > 0)
        {
            int area = 0;
            for (const auto& r : areas)
                area += r.getWidth() * r.getHeight();
            EXPECT_LE (area, c.maxArea);
        }
    }
}

TEST (EditorRepaints, ValuesWrittenBetweenTickAndPaint)
{
    ShownEditor h;
    auto picture = h.snapshot();

    // A drag moves x (and a block moves the meter) after the tick that asked
    // for the repaint and before the window paints: what the window then shows
    // is whole, not half of each.
    h.set (ParamId::x, 0.55f);
    h.processor.inputLevel.store (0.3f);
    h.ticks();
    h.set (ParamId::x, 0.85f);
    h.processor.inputLevel.store (0.6f);
    repaintAreas (*h.editor, picture, h.log->take());
    EXPECT_EQ (ShownEditor::differences (picture, h.snapshot()), 0);

    // Back where the tick saw them: the next ticks must leave the window showing that.
    h.set (ParamId::x, 0.55f);
    h.processor.inputLevel.store (0.3f);
    for (int i = 0; i < 2; ++i)
    {
        h.ticks();
        repaintAreas (*h.editor, picture, h.log->take());
    }
    EXPECT_EQ (ShownEditor::differences (picture, h.truth()), 0);
}

TEST (EditorRepaints, NonFiniteValuesAreDrawnAsTheirDefaults)
{
    EditorHarness reference;
    const auto defaults = reference.snapshot();

    struct Case
    {
        const char* name;
        std::function<void (VornProcessor&)> write;
    };
    const Case cases[] {
        { "host NaN x", [] (VornProcessor& p) { hostWrites (p, ParamId::x, notANumber); } },
        { "host NaN y", [] (VornProcessor& p) { hostWrites (p, ParamId::y, notANumber); } },
        { "host NaN tone and window",
          [] (VornProcessor& p) {
              hostWrites (p, ParamId::tone, notANumber);
              hostWrites (p, ParamId::window, notANumber);
          } },
        { "raw +inf x, -inf y",
          [] (VornProcessor& p) {
              p.parameters.getRawParameterValue (ParamId::x)->store (infinity);
              p.parameters.getRawParameterValue (ParamId::y)->store (-infinity);
          } },
        { "raw NaN engage, mode and ccX",
          [] (VornProcessor& p) {
              for (auto* id : { ParamId::engage, ParamId::mode, ParamId::ccX })
                  p.parameters.getRawParameterValue (id)->store (notANumber);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written while the editor is open (then a tick of each timer), and before it opens.
        {
            EditorHarness h;
            c.write (h.processor);
            h.refresh();
            h.tickPad();
            EXPECT_EQ (ShownEditor::differences (h.snapshot(), defaults), 0) << "open";
        }
        {
            EditorHarness h;
            h.editor.reset();
            c.write (h.processor);
            h.open();
            EXPECT_EQ (ShownEditor::differences (h.snapshot(), defaults), 0) << "opened after";
        }
    }

    // A host's NaN now stops at the parameter, which takes it as its default;
    // the raw cases above are what still reaches the editor as it is.
    EditorHarness h;
    hostWrites (h.processor, ParamId::x, notANumber);
    EXPECT_EQ (h.get (ParamId::x), 0.5f);
}
