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

/** The plug-in window, fixed at 920 x 670. Knobs, the X and Y sliders, ENGAGE
    and "Invert touch" are bound to their parameters by attachments; the mode,
    learn, clear and preset controls call the processor. A 25 Hz refresh polls
    the processor for everything no attachment shows (lit mode and learn
    buttons, learn texts, status lines, the meters). Only what changed is
    redrawn: the widgets repaint themselves when their text or state changes,
    and a meter when its bar does. */
class VornEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VornEditor (VornProcessor&);
    ~VornEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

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
    // while synced, to the division.
    void showTimeMenu();
    void updateTimeKnob();
    bool timeKnobSynced = false;
    float timeKnobTempo = -1.0f;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declaration order matters: the look outlives every widget drawn with it,
    // and every attachment dies before the widget it binds.
    VornProcessor& processor;
    VornLook look;
    juce::Image logo;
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
    juce::Slider xSlider;
    juce::Slider ySlider;
    juce::Label midiLabel;
    juce::Label stateLabel;
    juce::OwnedArray<SliderAttachment> sliderAttachments;
    std::unique_ptr<ButtonAttachment> engageAttachment;
    std::unique_ptr<ButtonAttachment> invertTouchAttachment;

    std::array<Meter, 2> meters { { { processor.inputLevel, 481, "IN", {} },
                                    { processor.outputLevel, 535, "OUT", {} } } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornEditor)
};
