// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The editor driven like a player would: synthesized mouse events on the pad
// and the buttons, the presets menu, and the refresh's texts and lit states.
#include "EditorHarness.h"
#include "Headless.h"
#include "TestUtils.h"

#include <functional>

using Events = std::vector<std::string>;

namespace
{
// The expected order matters: all three gestures open before anything is written, and the gate
// opens before the first position arrives. Tests append the x and y writes to this list.
const Events pressOpen { "begin x", "begin y", "begin engage", "engage=1" };
// The gate closes inside its own gesture, and only then do the three gestures end, in the order
// they began. No x or y write appears, so a release that moved the position would not match.
const Events releaseClose { "engage=0", "end x", "end y", "end engage" };

// The first list is taken by value, so appending works on a copy and the shared constants stay as
// they are.
Events concat (Events a, const Events& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// Follows one complete hold through the host's log. Each take() is compared with just the events
// since the previous one, so a stray or repeated write fails at the step that caused it.
TEST (EditorPad, PressDragOutsideRelease)
{
    EditorHarness h;
    HostLog host (h.processor);
    auto& pad = h.pad();

    pad.mouseDown (mouseAt (pad, 300.0f, 163.0f)); // the centre of the pad area
    EXPECT_EQ (host.take(), concat (pressOpen, { "x=0.5", "y=0.5" }));
    EXPECT_EQ (h.get (ParamId::engage), 1.0f);

    // Far left and far below the pad: x clamps to 0, and y clamps to 0 because it grows upwards
    // while pixel rows grow downwards. The next drag, far right and above the top, gives 1 and 1.
    pad.mouseDrag (mouseAt (pad, -500.0f, 2000.0f));
    EXPECT_EQ (host.take(), (Events { "x=0", "y=0" }));
    pad.mouseDrag (mouseAt (pad, 5000.0f, -70.0f));
    EXPECT_EQ (host.take(), (Events { "x=1", "y=1" }));

    // The release position is not mapped.
    pad.mouseUp (mouseAt (pad, 100.0f, 100.0f));
    // Had the release at (100, 100) been mapped, the log would also hold x near 0.14 and y near
    // 0.72.
    EXPECT_EQ (host.take(), releaseClose);
    EXPECT_EQ (h.get (ParamId::x), 1.0f);
    EXPECT_EQ (h.get (ParamId::y), 1.0f);
    EXPECT_EQ (h.get (ParamId::engage), 0.0f);

    // Without a press, drags and releases do nothing.
    pad.mouseDrag (mouseAt (pad, 300.0f, 163.0f));
    pad.mouseUp (mouseAt (pad, 300.0f, 163.0f));
    EXPECT_TRUE (host.take().empty());
    EXPECT_TRUE (host.balanced());
}

// The area spans 22 to 578 across and 22 to 304 down, so x = (px - 22) / 556 and y = (304 - py) /
// 282, both clamped to 0..1.
TEST (EditorPad, PositionMapping)
{
    struct Case
    {
        float px, py, x, y;
    };
    // For the fourth row, (161 - 22) / 556 = 139 / 556 = 0.25 and (304 - 233.5) / 282 = 70.5 / 282
    // = 0.25. The second row has the smallest pixel y and yet the largest value, which pins down
    // the flipped axis.
    const Case cases[] {
        { 22.0f, 304.0f, 0.0f, 0.0f }, // bottom-left corner of the area
        { 578.0f, 22.0f, 1.0f, 1.0f }, // top-right corner
        { 5.0f, 5.0f, 0.0f, 1.0f },    // in the margin, clamped
        { 161.0f, 233.5f, 0.25f, 0.25f },
        { 439.0f, 92.5f, 0.75f, 0.75f },
    };

    EditorHarness h;
    auto& pad = h.pad();
    for (const auto& c : cases)
    {
        pad.mouseDown (mouseAt (pad, c.px, c.py));
        EXPECT_FLOAT_EQ (h.get (ParamId::x), c.x) << c.px << ", " << c.py;
        EXPECT_FLOAT_EQ (h.get (ParamId::y), c.y) << c.px << ", " << c.py;
        // Each case must end its hold, because a press that arrives during a hold is ignored and
        // the next row would then read the old values.
        pad.mouseUp (mouseAt (pad, c.px, c.py));
    }
}

// The processor outlives its editor, so a hold that is cut off by destroying the editor must still
// send the whole release; otherwise the host would be left with open gestures and the gate with
// nothing to close it.
TEST (EditorPad, ClosingTheEditorMidDragClosesTheGate)
{
    EditorHarness h;
    HostLog host (h.processor);
    auto& pad = h.pad();

    pad.mouseDown (mouseAt (pad, 300.0f, 163.0f));
    pad.mouseDrag (mouseAt (pad, 400.0f, 100.0f));
    // Empties the log of the press and the drag, so that the next check sees just what the
    // destruction sends.
    host.take();

    // The local pad reference dangles from here on. That is why the code below asks the harness
    // for the pad of the new editor instead.
    h.editor.reset();
    EXPECT_EQ (host.take(), releaseClose);
    EXPECT_TRUE (host.balanced());
    EXPECT_EQ (h.get (ParamId::engage), 0.0f);

    // A fresh editor on the same processor starts idle.
    h.open();
    h.pad().mouseUp (mouseAt (h.pad(), 0.0f, 0.0f));
    // A release without a press on the new editor sends nothing, so no hold is carried over from
    // the destroyed one.
    EXPECT_TRUE (host.take().empty());
}

// Runs the same script for both ways of ending a hold, each with a fresh harness, and compares
// them with the events of an ordinary mouse release.
TEST (EditorPad, AHoldEndsBeforeTheStateIsSavedOrTheEditorHidden)
{
    // What the standalone does before it saves on the way out, and what a host
    // that hides the editor mid-hold causes: the release, and nothing else.
    const std::function<void (EditorHarness&)> ways[] {
        [] (EditorHarness& h) { dynamic_cast<VornEditor&> (*h.editor).endHold(); },
        [] (EditorHarness& h) {
            // A JUCE component reacts to setVisible only when the flag changes, so the editor is
            // shown first to make the hiding a real change.
            h.editor->setVisible (true);
            h.editor->setVisible (false);
        },
    };
    for (const auto& endIt : ways)
    {
        EditorHarness h;
        HostLog host (h.processor);
        auto& pad = h.pad();

        pad.mouseDown (mouseAt (pad, 300.0f, 163.0f));
        pad.mouseDrag (mouseAt (pad, 400.0f, 100.0f));
        host.take();
        // Remembered so that the check after the hold has ended can show that the position stays
        // where the drag left it.
        const float x = h.get (ParamId::x);

        endIt (h);
        EXPECT_EQ (host.take(), releaseClose);
        EXPECT_TRUE (host.balanced());
        EXPECT_EQ (h.get (ParamId::x), x);

        // The saved state holds the gate closed; the late release changes nothing.
        juce::MemoryBlock saved;
        // The state is saved after the hold has ended and loaded into a second processor, so the
        // closed gate is checked in the saved data itself and not merely in the live parameter.
        h.processor.getStateInformation (saved);
        VornProcessor reloaded;
        reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (reloaded.parameters.getRawParameterValue (ParamId::engage)->load(), 0.0f);
        pad.mouseUp (mouseAt (pad, 400.0f, 100.0f));
        EXPECT_TRUE (host.take().empty());

        // A gate latched with ENGAGE and no hold stays latched.
        click (h.engageButton());
        // Drops the events of the ENGAGE click, leaving the log empty for the check that ending a
        // hold now sends nothing.
        host.take();
        // The gate is open but the pad is not held. Ending the hold must therefore depend on
        // whether the pad is pressed, not on the value of engage, or it would close a gate the
        // player latched on purpose.
        endIt (h);
        EXPECT_TRUE (host.take().empty());
        EXPECT_EQ (h.get (ParamId::engage), 1.0f);
    }
}

// A release of the pad writes engage=0 whatever opened the gate, so a short press also ends a
// latch. This differs from ending a hold when there is none, which leaves the latch alone.
TEST (EditorPad, ReleaseEndsAGateLatchedByEngage)
{
    EditorHarness h;
    HostLog host (h.processor);

    click (h.engageButton());
    EXPECT_EQ (h.get (ParamId::engage), 1.0f);
    // The button writes engage in a gesture of its own and touches neither x nor y.
    EXPECT_EQ (host.take(), (Events { "begin engage", "engage=1", "end engage" }));

    auto& pad = h.pad();
    pad.mouseDown (mouseAt (pad, 300.0f, 163.0f));
    pad.mouseUp (mouseAt (pad, 300.0f, 163.0f));
    EXPECT_EQ (h.get (ParamId::engage), 0.0f);
    EXPECT_TRUE (host.balanced());

    // The button follows the parameter through its attachment.
    EXPECT_FALSE (h.engageButton().getToggleState());
}

// A second press during a hold must not begin the gestures again, since the single release that
// follows could not balance two sets of begins.
TEST (EditorPad, SecondPressWhileDraggingOpensNothing)
{
    EditorHarness h;
    HostLog host (h.processor);
    auto& pad = h.pad();

    pad.mouseDown (mouseAt (pad, 300.0f, 163.0f));
    host.take();

    // This corner would map to x=0 and y=0, so the empty log and the unchanged 0.5 show that the
    // press is dropped entirely, position included.
    pad.mouseDown (mouseAt (pad, 22.0f, 304.0f));
    EXPECT_TRUE (host.take().empty());
    EXPECT_EQ (h.get (ParamId::x), 0.5f);

    // The first pointer still plays, and one release closes the one set of gestures.
    pad.mouseDrag (mouseAt (pad, 578.0f, 22.0f));
    EXPECT_EQ (host.take(), (Events { "x=1", "y=1" }));
    pad.mouseUp (mouseAt (pad, 578.0f, 22.0f));
    EXPECT_EQ (host.take(), releaseClose);
    // A second release finds no hold left. Sending the ends again would leave the log unbalanced.
    pad.mouseUp (mouseAt (pad, 578.0f, 22.0f));
    EXPECT_TRUE (host.take().empty());
    EXPECT_TRUE (host.balanced());
}

// Table test of what a refresh derives from the processor's state. Every row is checked twice,
// once with the change made under an open editor and once with it made before the editor exists,
// so both paths must give the same picture.
TEST (EditorRefresh, TextsAndLitStates)
{
    const juce::String waiting = "MIDI: waiting  /  Learn X, Learn Y, then Learn Touch.";
    const juce::String unassigned = "   /   unassigned";

    // The entries of learn and lit follow the order of the learn buttons: X, Y, Touch. The setup
    // function changes only the processor, so the expected texts can come from nowhere but the
    // refresh.
    struct Case
    {
        const char* name;
        std::function<void (VornProcessor&)> setup;
        juce::String learn[3];
        bool lit[3];
        int modeLit; // -1: none
        juce::String state, midi;
    };

    // Builds a controller message on channel 1. The rows that need it capture this lambda by
    // value.
    auto cc = [] (int number, int value) {
        return juce::MidiMessage::controllerEvent (1, number, value);
    };

    // clang-format off
    const Case cases[] {
        { "fresh", [] (VornProcessor&) {},
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          0, "DRY GUITAR", waiting },
        { "listening X", [] (VornProcessor& p) { p.learnTarget.store (LearnTarget::x); },
          { "Listening for X...", "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { true, false, false },
          0, "DRY GUITAR", waiting },
        { "listening Y, others assigned",
          [] (VornProcessor& p)
          {
              p.setParameter (ParamId::ccX, 5.0f);
              // Touch keeps controllers and notes in one number: 0 to 127 is a controller and 128
              // upwards is a note. Here 188 - 128 = 60, hence NOTE 60 in the expected text.
              p.setParameter (ParamId::ccTouch, 188.0f);
              p.learnTarget.store (LearnTarget::y);
          },
          { "LEARN X   /   CC 5", "Listening for Y...", "LEARN TOUCH   /   NOTE 60" }, { false, true, false },
          0, "DRY GUITAR", waiting },
        { "listening Touch",
          [] (VornProcessor& p)
          {
              p.setParameter (ParamId::ccY, 74.0f);
              p.learnTarget.store (LearnTarget::touch);
          },
          { "LEARN X" + unassigned, "LEARN Y   /   CC 74", "Listening for TOUCH..." }, { false, false, true },
          0, "DRY GUITAR", waiting },
        { "note 0 and CC 0",
          [] (VornProcessor& p)
          {
              // Zero is a real assignment, for controllers as well as notes; unassigned is -1. A
              // test for a value above zero would wrongly show this row as unassigned.
              p.setParameter (ParamId::ccX, 0.0f);
              // 128 is the first note code, 128 - 128 = 0, and so the lower edge of the note
              // range.
              p.setParameter (ParamId::ccTouch, 128.0f);
          },
          { "LEARN X   /   CC 0", "LEARN Y" + unassigned, "LEARN TOUCH   /   NOTE 0" }, { false, false, false },
          0, "DRY GUITAR", waiting },
        { "CC 127 on touch, engaged",
          [] (VornProcessor& p)
          {
              // 127 is the last controller code. Together with the row above, which uses 128, it
              // fixes the border between CC and NOTE.
              p.setParameter (ParamId::ccTouch, 127.0f);
              p.setParameter (ParamId::engage, 1.0f);
          },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH   /   CC 127" }, { false, false, false },
          0, "SIGNAL WARPING", waiting },
        { "controller received", [cc] (VornProcessor& p) { p.midi (cc (7, 127)); },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          0, "DRY GUITAR", "MIDI RECEIVED   CC 7  =  127    /    Touch: nonzero on, zero off" },
        { "learn completed by a controller",
          [cc] (VornProcessor& p)
          {
              // Learning is armed first, so the controller that arrives next is taken as the
              // assignment for Y. The expected row is unlit again, which shows that learning ends
              // with that one message.
              p.learnTarget.store (LearnTarget::y);
              p.midi (cc (1, 64));
          },
          { "LEARN X" + unassigned, "LEARN Y   /   CC 1", "LEARN TOUCH" + unassigned }, { false, false, false },
          0, "DRY GUITAR", "MIDI RECEIVED   CC 1  =  64    /    Touch: nonzero on, zero off" },
        { "notes leave the status line alone",
          [] (VornProcessor& p)
          {
              // The note matches the touch assignment and opens the gate, so the state text
              // changes, yet the MIDI line keeps its waiting text because only controllers are
              // reported there.
              p.setParameter (ParamId::ccTouch, 188.0f);
              p.midi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
          },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH   /   NOTE 60" }, { false, false, false },
          0, "SIGNAL WARPING", waiting },
        { "stutter", [] (VornProcessor& p) { p.setParameter (ParamId::mode, 2.0f); },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          2, "DRY GUITAR", waiting },
        { "chaos", [] (VornProcessor& p) { p.setParameter (ParamId::mode, 3.0f); },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          3, "DRY GUITAR", waiting },
        // The tree never holds these, but the refresh must cope with any raw value.
        { "mode above range", [] (VornProcessor& p) { p.parameters.getRawParameterValue (ParamId::mode)->store (7.0f); },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          -1, "DRY GUITAR", waiting },
        { "mode below range", [] (VornProcessor& p) { p.parameters.getRawParameterValue (ParamId::mode)->store (-1.0f); },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          -1, "DRY GUITAR", waiting },
        { "learn target out of range", [] (VornProcessor& p) { p.learnTarget.store (9); },
          { "LEARN X" + unassigned, "LEARN Y" + unassigned, "LEARN TOUCH" + unassigned }, { false, false, false },
          0, "DRY GUITAR", waiting },
    };
    // clang-format on

    auto check = [] (EditorHarness& h, const Case& c) {
        // The index goes into the failure message, and the SCOPED_TRACE around the call adds the
        // name of the row, so a failure names both the case and the button.
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (h.learnButton (i).getButtonText(), c.learn[i]) << i;
            EXPECT_EQ (h.learnButton (i).getToggleState(), c.lit[i]) << i;
        }
        // Walks all four buttons, so the row's mode must be lit and the other three dark. With
        // modeLit at -1 no index matches and all of them must be dark.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (h.modeButton (i).getToggleState(), i == c.modeLit) << i;
        EXPECT_EQ (h.stateLabel().getText(), c.state);
        EXPECT_EQ (h.midiLabel().getText(), c.midi);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // Changed while the editor is open: shown by the next tick.
            EditorHarness h;
            c.setup (h.processor);
            // Calls the refresh directly, so the test does not have to wait for a timer.
            h.refresh();
            check (h, c);
        }
        {
            // Changed before the editor opens: shown by the constructor's own tick.
            EditorHarness h;
            // The harness starts with an editor open. It is destroyed here so that the setup runs
            // while none exists, and no refresh is called after reopening.
            h.editor.reset();
            c.setup (h.processor);
            h.open();
            check (h, c);
        }
    }
}

// Moves one editor back and forth between states. Each refresh must work out the texts and lights
// anew from the processor, so nothing from an earlier state may linger.
TEST (EditorRefresh, FollowsThePadAndNeverKeepsState)
{
    EditorHarness h;
    auto& pad = h.pad();

    pad.mouseDown (mouseAt (pad, 300.0f, 163.0f));
    h.refresh();
    EXPECT_EQ (h.stateLabel().getText(), "SIGNAL WARPING");
    pad.mouseUp (mouseAt (pad, 300.0f, 163.0f));
    h.refresh();
    EXPECT_EQ (h.stateLabel().getText(), "DRY GUITAR");

    h.processor.learnTarget.store (LearnTarget::touch);
    h.refresh();
    EXPECT_EQ (h.learnButton (2).getButtonText(), "Listening for TOUCH...");
    // Learning is called off without an assignment, so the button has to return to its unassigned
    // text and go dark.
    h.processor.learnTarget.store (LearnTarget::none);
    h.refresh();
    EXPECT_EQ (h.learnButton (2).getButtonText(), "LEARN TOUCH   /   unassigned");
    EXPECT_FALSE (h.learnButton (2).getToggleState());

    // Once a controller has arrived the waiting text never returns, not even after Clear MIDI.
    h.processor.midi (juce::MidiMessage::controllerEvent (3, 20, 0));
    click (h.clearButton());
    h.refresh();
    // The message had value 0 on channel 3. A zero still counts as received, and the channel does
    // not appear in the text.
    EXPECT_EQ (h.midiLabel().getText(), "MIDI RECEIVED   CC 20  =  0    /    Touch: nonzero on, zero off");
}

// Pins the positions, captions, order and default texts of the widgets. A change to the layout has
// to be made here as well, because the lookups go by exact bounds.
TEST (EditorControls, LayoutAndBindings)
{
    EditorHarness h;

    // Every widget of the layout table, found by its exact bounds on the
    // editor's one child, the surface that the window size scales.
    ASSERT_EQ (h.editor->getNumChildComponents(), 1);
    auto& surface = *h.editor->getChildComponent (0);
    // Widget bounds are in the surface's own fixed 920 by 670 units, so the numbers below hold
    // whatever size the window has.
    EXPECT_EQ (surface.getBounds(), juce::Rectangle<int> (0, 0, 920, 670));
    // JUCE draws children from first to last, so the pad at index 0 lies behind all the other
    // widgets.
    EXPECT_EQ (surface.getChildComponent (0), &h.pad());
    for (int i = 0; i < 6; ++i)
    {
        h.knob (i);
        // Columns are 146 apart and 134 wide, which leaves a gap of 12. The sixth begins at 28 +
        // 146 * 5 = 758 and ends at 892, the same right edge as the two sliders at 652 + 240.
        h.widgetAt<juce::Label> ({ 28 + 146 * i, 482, 134, 22 });
    }
    auto& xSlider = *h.widgetAt<juce::Slider> ({ 652, 388, 240, 26 });
    auto& ySlider = *h.widgetAt<juce::Slider> ({ 652, 424, 240, 26 });
    // ... plus the SYNC switch, TAP and the tooltip window, always on top.
    EXPECT_EQ (surface.getNumChildComponents(), 1 + 1 + 4 + 3 + 3 + 12 + 2 + 2 + 1 + 1 + 1);
    // The last child is drawn in front, which keeps a tooltip from being covered by a widget.
    EXPECT_NE (dynamic_cast<juce::TooltipWindow*> (surface.getChildren().getLast()), nullptr);
    EXPECT_EQ (h.tapButton().getButtonText(), "TAP TEMPO");

    const char* modes[] { "TAPE WARP", "REVERSE", "STUTTER", "CHAOS" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (h.modeButton (i).getButtonText(), modes[i]);
    EXPECT_EQ (h.engageButton().getButtonText(), "ENGAGE");
    EXPECT_EQ (h.clearButton().getButtonText(), "Clear MIDI");
    EXPECT_EQ (h.invertButton().getButtonText(), "Invert touch");

    const char* captions[] { "TIME / SLICE", "FEEDBACK", "DIRT", "TONE", "MIX", "OUTPUT" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (h.widgetAt<juce::Label> ({ 28 + 146 * i, 482, 134, 22 })->getText(), captions[i]);

    auto& presets = h.presetBox();
    EXPECT_EQ (presets.getTextWhenNothingSelected(), "Choose a starting point...");
    // Five factory presets and the save entry. Overwrite, Rename and Delete are absent because no
    // preset of the player's own is chosen.
    ASSERT_EQ (presets.getNumItems(), 6);
    for (int i = 0; i < 5; ++i)
    {
        // Ids start at 1 because a juce::ComboBox uses 0 for nothing selected.
        EXPECT_EQ (presets.getItemId (i), i + 1);
        EXPECT_EQ (presets.getItemText (i), VornProcessor::presets[(size_t) i].name);
    }
    EXPECT_EQ (presets.getItemText (5), "Save as new preset...");

    // The knobs' text boxes show the parameter texts with their suffixes.
    auto textBox = [] (juce::Slider& s) {
        // A juce::Slider keeps its text box as a child Label, so the shown text is read from
        // there. The text returned when there is none cannot match an expected value, so a missing
        // box fails the comparison with a readable message.
        for (auto* child : s.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
        return juce::String ("<none>");
    };
    EXPECT_EQ (textBox (h.knob (0)), "180 ms");
    EXPECT_EQ (textBox (h.knob (1)), "0.25");
    EXPECT_EQ (textBox (h.knob (5)), "0.00 dB");
    EXPECT_EQ (textBox (xSlider), "0.50");
    EXPECT_EQ (textBox (ySlider), "0.75");
    // A double click on the knob brings back 180, the same value that a fresh editor shows.
    EXPECT_EQ (h.knob (0).getDoubleClickReturnValue(), 180.0);
    EXPECT_EQ (h.knob (0).getTooltip(),
               "Tape window / captured slice length in milliseconds. Click SYNC (or right-click the knob) to follow the tempo instead.");
    EXPECT_EQ (h.knob (0).getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (xSlider.getSliderStyle(), juce::Slider::LinearHorizontal);

    // Attachments move their widgets when the parameter changes from elsewhere.
    h.set (ParamId::window, 520.0f);
    h.set (ParamId::touchInvert, 1.0f);
    // No refresh comes between the change and these checks, so the attachments have to move the
    // widgets by themselves.
    EXPECT_EQ (h.knob (0).getValue(), 520.0);
    EXPECT_TRUE (h.invertButton().getToggleState());
}

// A click writes the parameter and the light follows later from the refresh, so a mode set by the
// host and one set by a click are shown through the same path.
TEST (EditorControls, ModeButtonsWriteInOneGesture)
{
    EditorHarness h;
    HostLog host (h.processor);

    click (h.modeButton (3));
    EXPECT_EQ (host.take(), (Events { "begin mode", "mode=3", "end mode" }));
    EXPECT_EQ (h.get (ParamId::mode), 3.0f);
    // The click itself lights nothing; the refresh does.
    EXPECT_TRUE (h.modeButton (0).getToggleState());
    EXPECT_FALSE (h.modeButton (3).getToggleState());
    h.refresh();
    EXPECT_FALSE (h.modeButton (0).getToggleState());
    EXPECT_TRUE (h.modeButton (3).getToggleState());

    // Clicking the mode that is already active writes it again in a full gesture and does not
    // switch it off.
    click (h.modeButton (3));
    EXPECT_EQ (host.take(), (Events { "begin mode", "mode=3", "end mode" }));
    click (h.modeButton (1));
    EXPECT_EQ (host.take(), (Events { "begin mode", "mode=1", "end mode" }));
    EXPECT_TRUE (host.balanced());
}

// There is one learn target for all the buttons. Clicking the armed button disarms it, and
// clicking another moves the target there without a step through none.
TEST (EditorControls, LearnButtonsArmCancelAndMove)
{
    EditorHarness h;
    auto& target = h.processor.learnTarget;

    click (h.learnButton (0));
    EXPECT_EQ (target.load(), LearnTarget::x);
    click (h.learnButton (0));
    EXPECT_EQ (target.load(), LearnTarget::none);
    click (h.learnButton (0));
    click (h.learnButton (1));
    EXPECT_EQ (target.load(), LearnTarget::y);
    click (h.learnButton (2));
    EXPECT_EQ (target.load(), LearnTarget::touch);
    // The button lights here, from the processor's target, and not from the click before it.
    h.refresh();
    EXPECT_TRUE (h.learnButton (2).getToggleState());
    click (h.learnButton (2));
    EXPECT_EQ (target.load(), LearnTarget::none);

    // Clicking never toggles the buttons themselves.
    EXPECT_TRUE (h.learnButton (2).getToggleState());
    EXPECT_FALSE (h.learnButton (0).getToggleState());
}

// Clearing sets all three assignments to -1, not 0, since 0 is a valid controller, and it also
// calls off a learn that is still waiting, which would otherwise take the next controller.
TEST (EditorControls, ClearMidiUnassignsEverything)
{
    EditorHarness h;
    h.set (ParamId::ccX, 5.0f);
    h.set (ParamId::ccY, 6.0f);
    h.set (ParamId::ccTouch, 130.0f);
    h.processor.learnTarget.store (LearnTarget::y);

    click (h.clearButton());
    EXPECT_EQ (h.get (ParamId::ccX), -1.0f);
    EXPECT_EQ (h.get (ParamId::ccY), -1.0f);
    EXPECT_EQ (h.get (ParamId::ccTouch), -1.0f);
    EXPECT_EQ (h.processor.learnTarget.load(), LearnTarget::none);
}

TEST (EditorControls, EngageAndInvertTouchLatch)
{
    EditorHarness h;
    click (h.engageButton());
    EXPECT_EQ (h.get (ParamId::engage), 1.0f);
    click (h.engageButton());
    EXPECT_EQ (h.get (ParamId::engage), 0.0f);

    click (h.invertButton());
    EXPECT_EQ (h.get (ParamId::touchInvert), 1.0f);
    // Switches the inversion off again, because the MIDI check below relies on a nonzero value
    // opening the gate.
    click (h.invertButton());
    EXPECT_EQ (h.get (ParamId::touchInvert), 0.0f);

    // MIDI on the gate moves the button through the attachment.
    h.set (ParamId::ccTouch, 64.0f);
    // The value 100 is nonzero and its number matches the touch assignment, so the gate opens. The
    // button is then checked without a refresh in between.
    h.processor.midi (juce::MidiMessage::controllerEvent (1, 64, 100));
    EXPECT_TRUE (h.engageButton().getToggleState());
}

// Choosing an item applies the preset in the selection callback. The synchronous notification runs
// that callback inside setSelectedId, so the parameters can be read on the next line.
TEST (EditorControls, PresetMenuAppliesTheChosenPreset)
{
    EditorHarness h;
    auto& box = h.presetBox();

    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (h.get (ParamId::window), VornProcessor::presets[0].window);
    // The preset holds its mode as an enumerator while the parameter holds the index as a float,
    // hence the two casts.
    EXPECT_EQ (h.get (ParamId::mode), (float) (int) VornProcessor::presets[0].mode);

    box.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (h.get (ParamId::window), VornProcessor::presets[4].window);
    EXPECT_EQ (h.get (ParamId::mix), VornProcessor::presets[4].mix);

    // Re-choosing the shown item calls nothing; the name stays after later edits.
    h.set (ParamId::window, 300.0f);
    // The ComboBox sends no notification when the id does not change, so the edited 300 stays and
    // the preset is not applied over it.
    box.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (h.get (ParamId::window), 300.0f);
    EXPECT_EQ (box.getText(), "Slow collapse");

    // Nothing selected: no preset.
    box.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (h.get (ParamId::window), 300.0f);
}

// Takes one preset of the player's own through its whole life on disk: save, refuse a duplicate,
// choose, overwrite, rename, delete. Then it adds files from outside. The steps build on each
// other, so their order cannot be changed.
TEST (EditorControls, PresetMenuSavesRenamesAndDeletesThePlayersOwn)
{
    const auto root = vorntest::freshTempFolder ("vorn-xy-editor");
    const auto folder = root.getChildFile ("VORN XY/Presets");
    // Set before the harness creates its processor, so the preset files land in the temporary
    // folder that the checks below look into.
    setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);
    {
        // The inner block destroys the editor and the processor before the temporary folder is
        // deleted.
        EditorHarness h;
        auto& editor = dynamic_cast<VornEditor&> (*h.editor);
        auto& box = h.presetBox();
        juce::String answer;
        juce::StringArray asked, told;
        // Replaces the name dialog with one that answers at once, so a choice in the menu has
        // finished its work by the time setSelectedId returns. The answer is captured by reference
        // and can be changed before each choice.
        editor.askName = [&] (const juce::String& title, const juce::String&, std::function<void (const juce::String&)> done) {
            asked.add (title);
            done (answer);
        };
        // Collects the messages meant for the player. An empty list after a step means that
        // nothing was refused.
        editor.tell = [&] (const juce::String& problem) { told.add (problem); };
        auto items = [&box] {
            juce::StringArray out;
            for (int i = 0; i < box.getNumItems(); ++i)
                out.add (box.getItemText (i));
            return out;
        };
        // The menu's actions are items with ids of their own, so saving or deleting is triggered
        // in the same way as choosing a preset.
        auto choose = [&box] (int id) { box.setSelectedId (id, juce::sendNotificationSync); };

        // Save the sound of a factory preset, changed, under a name.
        choose (3);
        h.set (ParamId::window, 123.0f);
        answer = "Arcade wide";
        choose (VornEditor::saveAsNew);
        // The list holds a single title, so the name was asked for exactly once.
        EXPECT_EQ (asked, juce::StringArray ("Save as new preset"));
        EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("; ");
        EXPECT_TRUE (folder.getChildFile ("Arcade wide.preset").existsAsFile());
        // Ten entries: five factory presets, the new one, the save entry, and the three actions
        // that name the chosen preset. Those three show up because saving also selects the new
        // preset.
        EXPECT_EQ (items().joinIntoString ("|"), juce::String ("Melted tape|Reverse cloud|Broken arcade|Alien transmission|Slow collapse|"
                                                               "Arcade wide|Save as new preset...|Overwrite 'Arcade wide'|"
                                                               "Rename 'Arcade wide'...|Delete 'Arcade wide'"));
        EXPECT_EQ (box.getText(), "Arcade wide");

        // A factory name, or one taken, is refused with a reason.
        for (const char* taken : { "Broken arcade", "Arcade wide" })
        {
            answer = taken;
            choose (VornEditor::saveAsNew);
            // Exactly one message per refused name. The list is cleared so that the next name
            // starts from zero.
            EXPECT_EQ (told.size(), 1) << taken;
            told.clear();
        }
        // After a refusal the box goes back to the preset shown before, not to the save entry that
        // was clicked.
        EXPECT_EQ (box.getText(), "Arcade wide");

        // Choosing it brings its sound back; Overwrite keeps a change.
        choose (1);
        EXPECT_EQ (items().size(), 7); // a factory preset: nothing to overwrite
        // The player's presets continue the numbering after the five factory ones, so id 6 is the
        // first of them.
        choose (6);
        EXPECT_EQ (h.get (ParamId::window), 123.0f);
        // Mode was never set by hand in this test. The 2 came from the factory preset chosen
        // before saving, so the file must hold the complete sound and not just the changed window.
        EXPECT_EQ (h.get (ParamId::mode), 2.0f);
        h.set (ParamId::window, 77.0f);
        choose (VornEditor::overwrite);
        // The trailing newline is part of the search, so a longer value such as 77.5 would not
        // pass for 77.
        EXPECT_TRUE (folder.getChildFile ("Arcade wide.preset").loadFileAsString().contains ("window = 77\n"));

        answer = "Zapper";
        choose (VornEditor::renamePreset);
        // A rename must not leave the old file behind, or the preset would come back under both
        // names.
        EXPECT_FALSE (folder.getChildFile ("Arcade wide.preset").exists());
        EXPECT_TRUE (items().contains ("Delete 'Zapper'"));
        EXPECT_EQ (box.getText(), "Zapper");

        choose (VornEditor::deletePreset);
        // Counts files and directories alike, so leftovers of saving or renaming would be noticed
        // too.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        EXPECT_EQ (items().size(), 6);
        EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("; ");

        // A file another program put there shows at the next refresh; a
        // damaged one as a notice that cannot be chosen.
        folder.getChildFile ("Zzz.preset").replaceWithText ("vorn-xy-preset = 1\nx = 0\ny = 0\nwindow = 50\nfeedback = 0\ndirt = 0\ntone = 0\nmix = 0\nmode = 3\n");
        folder.getChildFile ("bad.preset").replaceWithText ("hello");
        // Two steps are needed: the processor reads the folder again, and then the editor's
        // refresh rebuilds the menu from what it found.
        h.processor.refreshUserPresets();
        h.refresh();
        EXPECT_TRUE (items().contains ("Zzz"));
        // Indices 0 to 4 are the factory presets and 5 is Zzz, so the notice for the damaged file
        // is at 6, before the save entry.
        EXPECT_TRUE (items()[6].contains ("bad.preset: not a VORN XY preset")) << items().joinIntoString ("|");
        EXPECT_FALSE (box.isItemEnabled (box.getItemId (6)));

        // A program change shows in the box.
        h.processor.midi (juce::MidiMessage::programChange (1, 5));
        h.refresh();
        EXPECT_EQ (box.getText(), "Zzz");
        EXPECT_EQ (h.get (ParamId::window), 50.0f);
    }
    keepTestsOffUserPresets();
    root.deleteRecursively();
}

// Two taps give a tempo of 60000 divided by the milliseconds between them; 400 ms gives 150 BPM.
// The button shows the result with one decimal after the next refresh.
TEST (EditorControls, TapButtonTapsAndShowsTheTempo)
{
    EditorHarness h;
    auto& tap = h.tapButton();
    click (tap);
    juce::Thread::sleep (400);
    click (tap);
    h.refresh();
    const double bpm = h.processor.tappedTempo.load();
    // The sleep may last longer than asked, which lowers the tempo, so the lower bound is wide: 30
    // BPM would be a gap of 2000 ms. The upper bound leaves just half a BPM above the ideal 150.
    EXPECT_GT (bpm, 30.0);
    EXPECT_LT (bpm, 150.5);
    EXPECT_EQ (tap.getButtonText(), "TAP   /   " + juce::String (bpm, 1) + " BPM");

    h.processor.learnTarget.store (LearnTarget::tap);
    h.refresh();
    EXPECT_EQ (tap.getButtonText(), "Listening for TAP...");
    h.processor.midi (juce::MidiMessage::controllerEvent (1, 93, 127));
    h.refresh();
    EXPECT_EQ (h.processor.tapCode.load(), 93);
    // The controller that was learned leaves the tempo as it was, since the old figure is expected
    // again.
    EXPECT_EQ (tap.getButtonText(), "TAP   /   " + juce::String (bpm, 1) + " BPM");
}

// With sync on, one knob changes from milliseconds to an index of note divisions. The refresh
// makes the switch in both directions, and window and division keep separate values throughout.
TEST (EditorControls, TimeKnobShowsAndStepsTheDivisionWhileSynced)
{
    EditorHarness h;
    auto& knob = h.knob (0);
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "180 ms");

    h.set (ParamId::sync, 1.0f);
    h.refresh();
    // Eight divisions as whole steps, 0 being 1/32 and 7 being 1/2.
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 7.0);
    EXPECT_EQ (knob.getInterval(), 1.0);

    // The standalone, or a host without a tempo: what sounds is the window, and
    // the division waits for a tempo; the tooltip says so.
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "180 ms (1/8)");
    EXPECT_TRUE (knob.getTooltip().contains ("no tempo comes from the host")) << knob.getTooltip();
    EXPECT_TRUE (knob.getTooltip().contains ("180 ms")) << knob.getTooltip();
    h.set (ParamId::window, 420.0f);
    h.refresh();
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "420 ms (1/8)");
    EXPECT_TRUE (knob.getTooltip().contains ("420 ms")) << knob.getTooltip();
    // Puts the window back to 180, which the checks near the end of the test expect to find
    // untouched.
    h.set (ParamId::window, 180.0f);

    struct Case
    {
        float bpm;
        int division;
        const char* text;
    };
    // A length is added when the division is not played as written. At 60 BPM a 1/4 lasts 1000 ms
    // and sounds as 500; a 1/2 lasts 2000 and also ends at 500. At 400 BPM a 1/32 lasts 18.75 ms
    // and is doubled to 37.5, shown as 38. At 120 BPM a 1/8 is 250 ms and fits, so its name stands
    // alone.
    const Case cases[] { { 120.0f, 4, "1/8" }, { 60.0f, 6, "1/4 = 500 ms" }, { 90.0f, 1, "1/16T" }, { 60.0f, 7, "1/2 = 500 ms" }, { 400.0f, 0, "1/32 = 38 ms" } };
    for (const auto& c : cases)
    {
        h.processor.hostTempo.store (c.bpm);
        h.set (ParamId::division, (float) c.division);
        h.refresh();
        EXPECT_EQ (knob.getValue(), (double) c.division);
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), c.text);
        EXPECT_EQ (knob.getTooltip(), "Slice length as a note division of the host's tempo: turn or type to choose it "
                                      "(typing a length in ms picks the nearest). Click SYNC for milliseconds.");
    }

    // Without the host's, the tooltip names the tempo that sync follows instead.
    const std::pair<std::int32_t, const char*> sources[] { { TempoSource::midiClock, "of the MIDI clock's tempo:" },
                                                           { TempoSource::taps, "of the tapped tempo:" },
                                                           { TempoSource::host, "of the host's tempo:" } };
    for (const auto& [source, words] : sources)
    {
        h.processor.tempoSource.store (source);
        h.refresh();
        EXPECT_TRUE (knob.getTooltip().contains (words)) << knob.getTooltip();
    }
    // Leaves no source set, so the wording of the last row does not carry over into the steps
    // below.
    h.processor.tempoSource.store (TempoSource::none);

    // Turning the knob steps through the divisions; the window keeps its value.
    knob.setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (h.get (ParamId::division), 2.0f);
    EXPECT_EQ (h.get (ParamId::window), 180.0f);

    h.set (ParamId::sync, 0.0f);
    h.refresh();
    // With sync off the range is in milliseconds again and the knob returns to the window's 180,
    // although the division was changed in the meantime.
    EXPECT_EQ (knob.getMaximum(), 750.0);
    EXPECT_EQ (knob.getValue(), 180.0);
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "180 ms");
    EXPECT_EQ (knob.getTooltip(),
               "Tape window / captured slice length in milliseconds. Click SYNC (or right-click the knob) to follow the tempo instead.");
}

// What a typed text changes depends on the tempo: without one, a length goes to the window; with
// one, it picks the nearest division. A division's name is understood in both cases.
TEST (EditorControls, TypingIntoTheSyncedTimeKnob)
{
    // Typed into the knob's own text box, as a player would.
    struct Case
    {
        float bpm; // 0: no tempo
        const char* typed;
        float division, window;
    };
    // The defaults are division 4 and window 180, so each row shows at most one of them moved. At
    // 120 BPM a 1/4 lasts 500 ms: for 300, 1/4T at 333 is 33 away while 1/8 at 250 is 50 away, so
    // division 5 wins.
    const Case cases[] {
        { 0.0f, "300", 4, 300 }, // no tempo: the length that sounds is the window
        { 0.0f, "300 ms", 4, 300 },
        { 0.0f, "1/4", 6, 180 },
        { 120.0f, "300", 5, 180 },   // the nearest at 120 BPM: 1/4T, 333 ms
        { 120.0f, "60", 0, 180 },    // 1/32, 62.5 ms
        { 120.0f, "1/16t", 1, 180 }, // by name, case aside, and not read as 1/16
        { 120.0f, "1/16", 2, 180 },
        { 120.0f, "fast", 4, 180 }, // not understood: nothing changes
        { 120.0f, "1/8", 4, 180 },  // the text shown, entered again
        { 0.0f, "180 ms (1/8)", 4, 180 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EditorHarness h;
        // The tempo and sync are in place before the refresh, so the knob is already in its synced
        // form when the text is typed.
        h.processor.hostTempo.store (c.bpm);
        h.set (ParamId::sync, 1.0f);
        h.refresh();

        juce::Label* textBox = nullptr;
        for (auto* child : h.knob (0).getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                textBox = label;
        ASSERT_NE (textBox, nullptr);
        // The synchronous notification makes the label report the text as a finished edit, so the
        // slider has parsed it before the checks below.
        textBox->setText (c.typed, juce::sendNotificationSync);

        EXPECT_EQ (h.get (ParamId::division), c.division);
        EXPECT_EQ (h.get (ParamId::window), c.window);
        // Typing milliseconds does not switch sync off, whichever of the two values it changed.
        EXPECT_EQ (h.get (ParamId::sync), 1.0f);
    }
}

TEST (EditorControls, SyncSwitchAtTheTimeKnob)
{
    EditorHarness h;
    HostLog host (h.processor);
    // Its right edge, 122 + 40 = 162, lines up with that of the caption above the first knob, 28 +
    // 134.
    auto& sync = *h.widgetAt<juce::TextButton> ({ 122, 505, 40, 16 });
    EXPECT_EQ (sync.getButtonText(), "SYNC");
    EXPECT_FALSE (sync.getToggleState());
    EXPECT_FALSE (sync.getTooltip().isEmpty());

    // It lies within the TIME knob's corner, clear of the knob's arc and text box.
    auto& knob = h.knob (0);
    EXPECT_TRUE (knob.getBounds().contains (sync.getBounds()));

    click (sync);
    EXPECT_EQ (host.take(), (Events { "begin sync", "sync=1", "end sync" }));
    // The click alone writes the parameter; the knob's new range and text come with the refresh.
    h.refresh();
    EXPECT_EQ (knob.getMaximum(), 7.0);
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "180 ms (1/8)");

    // Sync from elsewhere (a host, a preset) lights it through its attachment.
    h.set (ParamId::sync, 0.0f);
    EXPECT_FALSE (sync.getToggleState());
    h.set (ParamId::sync, 1.0f);
    EXPECT_TRUE (sync.getToggleState());
}

// Tooltips need a TooltipWindow somewhere in the editor. The test looks for it among the children
// of the surface, then makes it show a tip directly, without a mouse resting on a knob.
TEST (EditorControls, TooltipsAppear)
{
    EditorHarness h;
    juce::TooltipWindow* tooltips = nullptr;
    for (auto* surface : h.editor->getChildren())
        for (auto* child : surface->getChildren())
            if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
                tooltips = t;
    ASSERT_NE (tooltips, nullptr) << "no tooltip window in the editor";

    // It finds each knob's text, and shows it on top of every widget, inside the editor.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (tooltips->getTipFor (h.knob (i)), h.knob (i).getTooltip()) << i;

    tooltips->displayTip (h.knob (3).getScreenBounds().getCentre(), h.knob (3).getTooltip());
    EXPECT_TRUE (tooltips->isVisible());
    // Checked after the tip is shown, since it must still be the last child, and so in front, at
    // that moment.
    EXPECT_EQ (tooltips->getParentComponent()->getChildren().getLast(), tooltips);
    EXPECT_TRUE (tooltips->getParentComponent()->getLocalBounds().contains (tooltips->getBounds()));
    // The tip and the knob share a parent, so their bounds can be compared directly. Forty pixels
    // of slack allow it to sit beside the knob.
    EXPECT_TRUE (tooltips->getBounds().intersects (h.knob (3).getBounds().expanded (40)));
    tooltips->hideTip();
}

// A notice takes priority over the MIDI text until it is cleared with an empty string. Both calls
// take effect at once, without a refresh.
TEST (EditorRefresh, StatusNoticeTakesTheStatusLine)
{
    EditorHarness h;
    auto& editor = dynamic_cast<VornEditor&> (*h.editor);
    const auto waiting = h.midiLabel().getText();

    editor.setStatusNotice ("NO AUDIO DEVICE");
    EXPECT_EQ (h.midiLabel().getText(), "NO AUDIO DEVICE");
    EXPECT_EQ (h.midiLabel().findColour (juce::Label::textColourId), juce::Colour (0xffff8977));
    // A controller arrives while the notice is up. The refresh must not replace the notice, but
    // the message must be remembered, because it is what the line shows after clearing.
    h.processor.midi (juce::MidiMessage::controllerEvent (1, 9, 3));
    h.refresh();
    EXPECT_EQ (h.midiLabel().getText(), "NO AUDIO DEVICE");

    editor.setStatusNotice ({});
    EXPECT_EQ (h.midiLabel().getText(), "MIDI RECEIVED   CC 9  =  3    /    Touch: nonzero on, zero off");
    // Clearing restores the normal colour as well as the text, so an ordinary MIDI line does not
    // stay in the notice's colour.
    EXPECT_EQ (h.midiLabel().findColour (juce::Label::textColourId), juce::Colour (0xff899890));
    // Confirms that the line moved on from its starting text and was not simply put back to what
    // it showed before the notice.
    EXPECT_NE (waiting, h.midiLabel().getText());
}
