// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

#include "PluginProcessor.h"
#include "VornLook.h"
#include "XYPad.h"

/** The plug-in window: a 920 x 670 layout, shown at the size the user chose
    (75 to 200 %, remembered per user) and scaled as a whole. Knobs, the X and
    Y sliders, ENGAGE, SYNC and "Invert touch" are bound to their parameters by
    attachments; the mode, learn, clear and preset controls call the processor.
    A 25 Hz refresh polls the processor for everything no attachment shows (lit
    mode and learn buttons, learn texts, status lines, the meters, the TIME
    knob's binding). Only what changed is redrawn: the widgets repaint
    themselves when their text or state changes, and a meter when its bar does. */
class VornEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VornEditor (VornProcessor&);
    ~VornEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Ends a hold of the pad as its release would (a gate latched with ENGAGE
        stays as it is). Whoever saves the state on the way out calls it first. */
    void endHold();

    /** A notice for the status line in place of the MIDI status (the
        standalone's "no audio device"); empty for none. */
    void setStatusNotice (const juce::String&);

    /** The size the user chose, 1 for the layout's own 920 x 670. A host's own
        scale factor (an LV2 ui:scaleFactor, a VST3 content scale), which the
        framework applies to the editor as a whole, comes on top of it. */
    float getUserScale() const noexcept { return userScale; }

    /** Until the user has chosen a size, makes the editor no larger than the
        room given (in the editor's parent's units), stepping down through the
        choices; true when it shrank. The standalone calls it for its screen. */
    bool limitDefaultScale (juce::Point<int> room);

    /** The choices of the editor's right-click menu, in percent. */
    static constexpr std::array<int, 6> scaleChoices { 75, 100, 125, 150, 175, 200 };

    /** The editor's right-click menu: the window size. */
    juce::PopupMenu createContextMenu();

    static constexpr int layoutWidth = 920, layoutHeight = 670;

    /** Asks the player for a preset's name and hands it on, or nothing when
        cancelled; and tells the player what went wrong. Replaceable, so that
        a test can answer without a dialog on a screen. */
    std::function<void (const juce::String& title, const juce::String& name, std::function<void (const juce::String&)> done)> askName;
    std::function<void (const juce::String& problem)> tell;

    /** The preset menu's commands, after the presets' own entries. */
    enum PresetCommand
    {
        saveAsNew = 1000,
        overwrite,
        renamePreset,
        deletePreset
    };

private:
    void timerCallback() override;
    void visibilityChanged() override;

    /** Shows the layout at this scale and, when the user chose it, remembers it. */
    void applyUserScale (float scale, bool remember);

    /** The whole layout at 920 x 670: every widget is its child, so one
        transform scales the window as a whole. It paints the background, the
        header, the fixed texts and the meters. */
    struct Surface : juce::Component
    {
        explicit Surface (VornEditor& e) : editor (e) {}
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        VornEditor& editor;
    };

    void paintSurface (juce::Graphics&);

    /** A level meter's bar as drawn: its width in pixels and whether it shows overload. */
    struct MeterBar
    {
        float width = -1.0f; // never drawn
        bool overload = false;

        static MeterBar of (float level) noexcept;
        bool operator== (const MeterBar& o) const noexcept { return width == o.width && overload == o.overload; }
        bool operator!= (const MeterBar& o) const noexcept { return ! operator== (o); }
    };

    struct Meter
    {
        const std::atomic<float>& level;
        int x;
        const char* caption;
        MeterBar shown; // what the last refresh asked the screen to show
    };

    void paintMeter (juce::Graphics&, Meter&);

    /** A rotary knob whose right-click opens the menu of onMenu, where one is set. */
    struct Knob : juce::Slider
    {
        std::function<void()> onMenu;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
    };

    /** TAP: a click taps, a right-click opens the MIDI menu of the stage controls. */
    struct TapButton : juce::TextButton
    {
        std::function<void()> onMenu;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
    };
    void showStageMenu();

    // The preset menu: factory presets, the player's own, then the commands.
    void fillPresetBox();
    void presetChosen (int id);
    int presetGenerationShown = -1;

    // The Time / Slice knob: its menu, and its binding to the window or,
    // while synced, to the division; its texts and tooltip follow the tempo.
    void showTimeMenu();
    void updateTimeKnob();
    juce::String syncedText (int division) const;
    double syncedValueFromText (const juce::String&);
    bool timeKnobSynced = false;
    float timeKnobTempo = -1.0f, timeKnobWindow = -1.0f;
    int timeKnobSource = -1;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declaration order matters: the look outlives every widget drawn with it,
    // and every attachment dies before the widget it binds.
    VornProcessor& processor;
    VornLook look;
    juce::Image logo;
    Surface surface { *this };
    XYPad pad;
    juce::ComboBox presetBox;
    std::array<juce::TextButton, (size_t) numModes> modeButtons;
    std::array<juce::TextButton, 3> learnButtons;
    juce::TextButton engageButton { "ENGAGE" };
    juce::TextButton clearMidiButton { "Clear MIDI" };
    juce::ToggleButton invertTouchButton { "Invert touch" };
    TapButton tapButton;
    std::array<Knob, 6> knobs;
    std::array<juce::Label, 6> knobLabels;
    juce::TextButton syncButton { "SYNC" };
    juce::Slider xSlider;
    juce::Slider ySlider;
    juce::Label midiLabel;
    juce::Label stateLabel;
    juce::OwnedArray<SliderAttachment> sliderAttachments;
    std::unique_ptr<ButtonAttachment> engageAttachment;
    std::unique_ptr<ButtonAttachment> invertTouchAttachment;
    std::unique_ptr<ButtonAttachment> syncAttachment;

    /** The knobs' and buttons' tooltips, on top of every widget. The
        framework shows tips only while its own window has the keyboard focus,
        which an editor inside a host's window seldom gets: there the pointer
        over a widget is enough. */
    struct Tooltips : juce::TooltipWindow
    {
        using TooltipWindow::TooltipWindow;
        juce::String getTipFor (juce::Component&) override;
    };
    Tooltips tooltips { &surface, 700 };

    std::array<Meter, 2> meters { { { processor.inputLevel, 481, "IN", {} },
                                    { processor.outputLevel, 535, "OUT", {} } } };

    juce::String statusNotice;
    float userScale = 1.0f;
    bool userChoseScale = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornEditor)
};
