// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the open editor redraws on its timers: nothing while nothing changes,
// and after a change exactly enough that the window shows the new picture.
#include "EditorHarness.h"
#include "Headless.h"
#include "TestUtils.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

namespace
{
/** What the user reads off the widgets, in the order the editor holds them:
    every label's text (a knob's text box is one), every button's text and
    lit state, every tooltip. */
void collectShownTexts (juce::Component& c, std::vector<std::string>& out)
{
    if (auto* label = dynamic_cast<juce::Label*> (&c))
        out.push_back ("label: " + label->getText().toStdString());
    if (auto* button = dynamic_cast<juce::Button*> (&c))
        out.push_back ("button: " + button->getButtonText().toStdString() + (button->getToggleState() ? " [lit]" : ""));
    if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (&c); tip != nullptr && tip->getTooltip().isNotEmpty())
        out.push_back ("tip: " + tip->getTooltip().toStdString());
    for (auto* child : c.getChildren())
        collectShownTexts (*child, out);
}

std::vector<std::string> shownTexts (juce::Component& c)
{
    std::vector<std::string> out;
    collectShownTexts (c, out);
    return out;
}

/** The first text that differs between the window's editor and a fresh one,
    empty when none does: a short failure message in place of two long lists. */
std::string firstDifference (const std::vector<std::string>& shown, const std::vector<std::string>& fresh)
{
    for (size_t i = 0; i < std::max (shown.size(), fresh.size()); ++i)
    {
        const auto a = i < shown.size() ? shown[i] : "(none)";
        const auto b = i < fresh.size() ? fresh[i] : "(none)";
        if (a != b)
            return "shows \"" + a + "\" where a fresh editor shows \"" + b + "\"";
    }
    return {};
}

/** The TIME knob's text box as the user sees it. */
juce::String timeKnobText (EditorHarness& h)
{
    for (auto* child : h.knob (0).getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    return "(no text box)";
}

/** Pixels that differ, row by row: the same count as ShownEditor::differences
    for two pictures of one size, in a fraction of the time. */
int fastDifferences (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    if (a.getBounds() != b.getBounds() || da.pixelFormat != db.pixelFormat)
        return a.getWidth() * a.getHeight();
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        const auto* ra = da.getLinePointer (y);
        const auto* rb = db.getLinePointer (y);
        if (std::memcmp (ra, rb, (size_t) (a.getWidth() * da.pixelStride)) != 0)
            for (int x = 0; x < a.getWidth(); ++x)
                n += std::memcmp (ra + x * da.pixelStride, rb + x * db.pixelStride, (size_t) da.pixelStride) != 0 ? 1 : 0;
    }
    return n;
}
} // namespace

// The refresh compares what it drew last with the new state: a change that
// keeps a widget's shape (a full meter going into overload, a knob text that
// follows the tempo, a lit button) must still reach the window. Each case runs
// its steps in turn on one open editor; after every step's tick the window's
// old picture, redrawn where asked, is the picture and the texts of a fresh
// editor on the same state.
TEST (EditorRepaints, ChangesThatKeepTheShapeReachTheWindow)
{
    /** A host's play head: its tempo, or none. */
    struct Head : juce::AudioPlayHead
    {
        juce::Optional<double> bpm;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            return info;
        }
    };
    struct World
    {
        VornProcessor& p;
        juce::String notice; // the standalone's status notice
        Head head;
    };
    struct Step
    {
        std::function<void (World&)> change;
        const char* timeText = nullptr; // the TIME knob's text box after it, where the case is about it
    };
    struct Case
    {
        const char* name;
        std::function<void (World&)> setup;
        std::vector<Step> steps;
        bool scaledToo = false; // run at 125 % as well
    };
    const auto level = [] (std::atomic<float> VornProcessor::*meter, float v) {
        return [meter, v] (World& w) { (w.p.*meter).store (v); };
    };
    const auto param = [] (const char* id, float plain) { return [id, plain] (World& w) { w.p.setParameter (id, plain); }; };
    const auto tempo = [] (float bpm) { return [bpm] (World& w) { w.p.hostTempo.store (bpm); }; };
    // A block of silence through the processor with the host at this tempo (0: none).
    const auto hostBlock = [] (double bpm) {
        return [bpm] (World& w) {
            w.head.bpm = bpm > 0.0 ? juce::Optional<double> (bpm) : juce::nullopt;
            w.p.setPlayHead (&w.head);
            w.p.prepareToPlay (48000.0, 256);
            juce::AudioBuffer<float> buffer (2, 256);
            buffer.clear();
            juce::MidiBuffer midi;
            w.p.processBlock (buffer, midi);
            w.p.setPlayHead (nullptr);
        };
    };
    const auto cc = [] (int number, int value) {
        return [number, value] (World& w) { w.p.midi (juce::MidiMessage::controllerEvent (1, number, value)); };
    };
    const auto learn = [] (int target) { return [target] (World& w) { w.p.learnTarget.store (target); }; };
    const auto notice = [] (const char* text) { return [text] (World& w) { w.notice = text; }; };
    const auto select = [] (int preset) { return [preset] (World& w) { EXPECT_TRUE (w.p.selectPreset (preset)); }; };
    const auto nothing = [] (World&) {};

    const Case cases[] {
        // A bar at full width keeps its width into overload and out of it.
        { "input meter full, into overload and back",
          level (&VornProcessor::inputLevel, 1.0f),
          { { level (&VornProcessor::inputLevel, 1.3f) },
            { level (&VornProcessor::inputLevel, 1.0f) },
            { level (&VornProcessor::inputLevel, infinity) },
            { level (&VornProcessor::inputLevel, 1.0f) } },
          true },
        { "output meter full, into overload and back",
          level (&VornProcessor::outputLevel, 1.0f),
          { { level (&VornProcessor::outputLevel, 2.0f) }, { level (&VornProcessor::outputLevel, 1.0f) } },
          true },
        { "both meters in overload, one comes back",
          [] (World& w) {
              w.p.inputLevel.store (1.0f);
              w.p.outputLevel.store (1.0f);
          },
          { { [] (World& w) {
                w.p.inputLevel.store (1.5f);
                w.p.outputLevel.store (1.5f);
            } },
            { level (&VornProcessor::outputLevel, 1.0f) } },
          true },

        // The synced TIME knob's text follows the host's tempo, though its value (the division) stays.
        { "synced TIME knob as a tempo arrives, changes and goes",
          param (ParamId::sync, 1.0f),
          { { tempo (120.0f), "1/8" },
            { tempo (30.0f), "1/8 = 500 ms" },
            { tempo (25.0f), "1/8 = 600 ms" },
            { tempo (0.0f), "180 ms (1/8)" },
            { param (ParamId::window, 190.0f), "190 ms (1/8)" }, // without a tempo the window sounds
            { tempo (120.0f), "1/8" },
            { param (ParamId::division, 6.0f), "1/4" } },
          true },
        { "synced TIME knob, the tempo from the host's play head",
          param (ParamId::sync, 1.0f),
          { { hostBlock (120.0), "1/8" }, { hostBlock (30.0), "1/8 = 500 ms" }, { hostBlock (0.0), "180 ms (1/8)" } } },
        { "SYNC switched by the host, with and without a tempo",
          nothing,
          { { param (ParamId::sync, 1.0f), "180 ms (1/8)" },
            { param (ParamId::sync, 0.0f), "180 ms" },
            { param (ParamId::sync, 1.0f), "180 ms (1/8)" }, // on again, nothing else changed
            { param (ParamId::sync, 0.0f), "180 ms" },
            { [] (World& w) {
                 w.p.hostTempo.store (120.0f);
                 w.p.setParameter (ParamId::sync, 1.0f);
             },
              "1/8" },
            { param (ParamId::sync, 0.0f), "180 ms" } } },

        // Buttons lit and unlit, texts that keep their length.
        { "mode buttons", nothing, { { param (ParamId::mode, 1.0f) }, { param (ParamId::mode, 3.0f) }, { param (ParamId::mode, 0.0f) } } },
        { "ENGAGE and its status line", nothing, { { param (ParamId::engage, 1.0f) }, { param (ParamId::engage, 0.0f) } } },
        { "invert touch", nothing, { { param (ParamId::touchInvert, 1.0f) }, { param (ParamId::touchInvert, 0.0f) } } },
        { "learn texts",
          param (ParamId::ccX, 7.0f),
          { { param (ParamId::ccX, 8.0f) },
            { param (ParamId::ccX, 135.0f) }, // NOTE 7
            { learn (LearnTarget::x) },
            { learn (LearnTarget::y) },
            { learn (LearnTarget::none) },
            { param (ParamId::ccTouch, 9.0f) } } },
        { "TAP button",
          nothing,
          { { [] (World& w) { w.p.tappedTempo.store (120.0); } },
            { [] (World& w) { w.p.tappedTempo.store (121.0); } },
            { learn (LearnTarget::tap) },
            { learn (LearnTarget::nextPreset) },
            { learn (LearnTarget::previousPreset) },
            { learn (LearnTarget::none) },
            { [] (World& w) { w.p.tappedTempo.store (0.0); } } } },
        { "preset chosen by MIDI", nothing, { { select (1) }, { select (3) }, { select (0) } } },
        // The same entry of the preset box under a new name, as another instance renamed it.
        { "the current user preset renamed",
          [] (World& w) {
              EXPECT_EQ (w.p.saveUserPreset ("Mine A"), "");
          },
          { { [] (World& w) { EXPECT_EQ (w.p.renameUserPreset ("Mine A", "Mine B"), ""); } }, { select (0) } } },
        { "MIDI monitor", cc (9, 33), { { cc (9, 34) }, { cc (8, 34) }, { cc (8, 35) } } },
        { "status notice over the MIDI monitor",
          cc (9, 33),
          { { notice ("No audio device: choose one in Settings.") },
            { notice ("No audio device: choose one in Setting!.") },
            { notice ("") },
            { cc (9, 34) } } },
    };

    // At the layout's own size and, for the meters and the TIME text, at a
    // size the user chose (remembered for every editor opened meanwhile, so for
    // the fresh ones too), where the surface's areas are scaled on their way
    // to the window.
    struct ScopedSize
    {
        explicit ScopedSize (const char* remembered)
        {
            file.deleteFile();
            if (*remembered != 0 && ! (file.getParentDirectory().createDirectory() && file.replaceWithText (remembered)))
                ADD_FAILURE() << "could not write " << file.getFullPathName();
        }
        ~ScopedSize() { file.deleteFile(); }
        const juce::File file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                    .getChildFile ("VORN XY editor.settings");
    };

    // The player's own presets in a folder of this test's own.
    struct PresetFolder
    {
        PresetFolder() { setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1); }
        ~PresetFolder()
        {
            keepTestsOffUserPresets();
            root.deleteRecursively();
        }
        const juce::File root = vorntest::freshTempFolder ("vorn-xy-refresh");
    };

    for (const char* size : { "", "scale 125\n" })
        for (const auto& c : cases)
        {
            if (*size != 0 && ! c.scaledToo)
                continue;
            SCOPED_TRACE (c.name);
            SCOPED_TRACE (size);
            const ScopedSize scoped (size);
            const PresetFolder presets;
            ShownEditor h;
            World w { h.processor, {}, {} };
            auto& editor = dynamic_cast<VornEditor&> (*h.editor);

            // A fresh editor on the same state: what the window must show.
            const auto truth = [&] {
                std::unique_ptr<juce::AudioProcessorEditor> other (h.processor.createEditor());
                dynamic_cast<VornEditor&> (*other).setStatusNotice (w.notice);
                return std::pair { other->createComponentSnapshot (other->getLocalBounds(), true, 1.0f), shownTexts (*other) };
            };

            c.setup (w);
            editor.setStatusNotice (w.notice);
            h.ticks();
            h.log->take();
            auto picture = h.snapshot();
            auto before = truth();
            ASSERT_EQ (fastDifferences (picture, before.first), 0);

            for (size_t i = 0; i < c.steps.size(); ++i)
            {
                SCOPED_TRACE ("step " + std::to_string (i + 1));
                const auto& step = c.steps[i];
                step.change (w);
                editor.setStatusNotice (w.notice);
                h.ticks();
                auto fresh = truth();

                // Each step changes what the user sees, or it proves nothing.
                EXPECT_TRUE (fastDifferences (before.first, fresh.first) > 0 || before.second != fresh.second);

                repaintAreas (*h.editor, picture, h.log->take());
                EXPECT_EQ (fastDifferences (picture, fresh.first), 0);
                EXPECT_EQ (firstDifference (shownTexts (*h.editor), fresh.second), "");
                if (step.timeText != nullptr)
                {
                    EXPECT_EQ (timeKnobText (h).toStdString(), step.timeText);
                }
                before = std::move (fresh);
            }
        }
}
