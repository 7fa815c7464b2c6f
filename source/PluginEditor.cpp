// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginEditor.h"

#include "BinaryData.h"
#include "Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace
{
// One column of the knob strip. The constructor walks the table by index, and the same index picks
// the knob, its caption label and its slot in sliderAttachments, so a row's place in the table
// matters.
struct KnobRow
{
    const char* caption;
    const char* parameterId;
    int decimals;
    const char* suffix;
    const char* tooltip;
};

const KnobRow knobRows[6] {
    { "TIME / SLICE", ParamId::window, 0, " ms", "Tape window / captured slice length in milliseconds. Click SYNC (or right-click the knob) to follow the tempo instead." },
    { "FEEDBACK", ParamId::feedback, 2, "", "Feed the effect back into its history. Maximum is limited to 88%." },
    { "DIRT", ParamId::dirt, 2, "", "Saturated edges and harmonic grit." },
    { "TONE", ParamId::tone, 2, "", "Low-pass tone: dark to bright." },
    { "MIX", ParamId::mix, 2, "", "Maximum wet amount. Y scales this amount from dry to wet." },
    { "OUTPUT", ParamId::output, 2, " dB", "Final output level in dB. Applies to dry and wet." },
};

// The synced TIME knob's tooltip names the tempo it follows.
juce::String syncedTimeTooltip (std::int32_t source)
{
    const char* tempo = source == TempoSource::midiClock ? "the MIDI clock's tempo"
                        : source == TempoSource::taps    ? "the tapped tempo"
                                                         : "the host's tempo";
    return juce::String ("Slice length as a note division of ") + tempo
           + ": turn or type to choose it (typing a length in ms picks the nearest). Click SYNC for milliseconds.";
}
const char* const syncTooltip = "Sync the slice to the tempo as a note division: the host's, else a MIDI clock's, else the tapped one.";

// The TIME knob's text box spans the knob, so that a division with its length fits unsqueezed.
constexpr int timeTextBoxWidth = 134;

// The SYNC switch, in the TIME knob's top right corner, clear of its arc.
const juce::Rectangle<int> syncBounds { 122, 505, 40, 16 };

// Where the user's choice of window size is kept: one line, "scale PERCENT".
juce::File scaleSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VORN XY editor.settings");
}

int rememberedScalePercent()
{
    const auto file = scaleSettingsFile();
    if (! file.existsAsFile() || file.getSize() > 256)
        return 0;
    auto words = juce::StringArray::fromTokens (file.loadFileAsString(), " \t\r\n", "");
    words.removeEmptyStrings();
    const int percent = words.size() == 2 && words[0] == "scale" ? words[1].getIntValue() : 0;
    return std::find (VornEditor::scaleChoices.begin(), VornEditor::scaleChoices.end(), percent) != VornEditor::scaleChoices.end() ? percent : 0;
}

void rememberScalePercent (int percent)
{
    const auto file = scaleSettingsFile();
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText ("scale " + juce::String (percent) + "\n"))
        std::fprintf (stderr, "VORN XY: could not remember the window size in \"%s\"\n", file.getFullPathName().toRawUTF8());
}

// The desktop's scale as GTK applications follow it (GDK_SCALE), which the
// framework ignores, less what the framework already scales its windows by.
float desktopScale()
{
    const int gdk = juce::String (std::getenv ("GDK_SCALE")).getIntValue();
    if (gdk <= 1)
        return 1.0f;
    double applied = 1.0;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        applied = display->scale;
    return (float) juce::jlimit (1.0, 2.0, (double) gdk / juce::jmax (1.0, applied));
}

// The name goes into both button texts ("LEARN X", "Listening for X..."), and assignmentId is the
// parameter that holds the learned controller or note.
struct LearnRow
{
    const char* name;
    const char* assignmentId;
};

// Row i belongs to learn code i + 1, which is what the buttons store in learnTarget and what the
// refresh compares against, so these rows cannot be reordered alone.
const LearnRow learnRows[3] { { "X", ParamId::ccX }, { "Y", ParamId::ccY }, { "TOUCH", ParamId::ccTouch } };

const juce::Colour divider { 0xff29332f };
const juce::Colour overload { 0xffff8977 };

// The painted version follows the product version, so it cannot go stale.
const juce::String versionText = juce::String (JucePlugin_VersionString) + "  /  GUITAR TIME MACHINE";

// The track and bar of a meter whose left edge is at x.
juce::Rectangle<int> meterTrack (int x) { return { x, 32, 40, 5 }; }

// A host can write a NaN into a parameter, and the attachment hands it to the
// slider, whose drawing would turn it into pixel coordinates. The slider shows
// the parameter's default instead (the double-click value the attachment set),
// as the sound treats it; the parameter itself is left as the host wrote it.
// Set before the attachment exists, which sends the first value.
void showDefaultForNonFinite (juce::Slider& slider)
{
    // dontSendNotification keeps the correction from the attachment, which would otherwise write
    // it to the parameter. The slider owns this callback, so the captured reference lives as long
    // as the callback does.
    slider.onValueChange = [&slider] {
        if (! std::isfinite (slider.getValue()))
            slider.setValue (slider.getDoubleClickReturnValue(), juce::dontSendNotification);
    };
}

// Truncation toward zero, within a range that an int holds.
int asInt (float v) { return (int) juce::jlimit (-1.0e6f, 1.0e6f, v); }
} // namespace

// Turns a level into pixels of the 40 pixel track: 0.5 gives a 20 pixel bar, exactly 1.0 a full
// bar in the normal colour, and 1.2 the same full bar marked as overload. A NaN must not reach the
// width, because NaN differs even from itself and the comparison in timerCallback would then ask
// for a repaint on each tick.
VornEditor::MeterBar VornEditor::MeterBar::of (float level) noexcept
{
    // Negative and NaN levels draw no bar; anything above full scale is a full red bar.
    if (level > 1.0f)
        return { 40.0f, true };
    return { level > 0.0f ? level * 40.0f : 0.0f, false };
}

// Draws one meter from the live level and not from the bar the refresh stored. Resetting shown to
// its default width of -1, which MeterBar::of cannot return, is what makes the next tick see a
// difference.
void VornEditor::paintMeter (juce::Graphics& g, Meter& meter)
{
    // The level is read once, so that width and colour come from the same value even if the audio
    // thread stores a new one meanwhile.
    const auto bar = MeterBar::of (meter.level.load());

    // Drawn from a newer level than the refresh saw, perhaps only in part of
    // the track: the next refresh redraws the whole track.
    if (bar != meter.shown)
        meter.shown = {};

    const auto track = meterTrack (meter.x).toFloat();
    g.setColour (palette::panel);
    g.fillRoundedRectangle (track, 2.0f);

    g.setColour (bar.overload ? overload : palette::accent);
    g.fillRoundedRectangle (track.withWidth (bar.width), 2.0f);

    g.setColour (palette::muted);
    g.setFont (juce::Font (11.0f));
    g.drawText (meter.caption, meter.x, 43, 40, 18, juce::Justification::centred, true);
}

VornEditor::VornEditor (VornProcessor& p)
    : AudioProcessorEditor (p), processor (p), pad (p)
{
    logo = juce::ImageCache::getFromMemory (BinaryData::vornxylogoapproved_jpg,
                                            BinaryData::vornxylogoapproved_jpgSize);

    setLookAndFeel (&look);
    Component::addAndMakeVisible (surface);
    surface.setBounds (0, 0, layoutWidth, layoutHeight);
    setSize (layoutWidth, layoutHeight);

    // Every widget lives on the surface, which the scale transforms as a whole.
    const auto addAndMakeVisible = [this] (juce::Component& c) { surface.addAndMakeVisible (c); };

    addAndMakeVisible (pad);

    addAndMakeVisible (presetBox);
    presetBox.setTextWhenNothingSelected ("Choose a starting point...");
    fillPresetBox();
    presetBox.onChange = [this] { presetChosen (presetBox.getSelectedId()); };

    askName = [this] (const juce::String& title, const juce::String& name, std::function<void (const juce::String&)> done) {
        auto* window = new juce::AlertWindow (title, "Name:", juce::MessageBoxIconType::NoIcon, this);
        window->addTextEditor ("name", name);
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        window->enterModalState (true, juce::ModalCallbackFunction::create ([window, done] (int result) {
                                     if (result == 1)
                                         done (window->getTextEditorContents ("name").trim());
                                 }),
                                 true);
    };
    tell = [this] (const juce::String& problem) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Presets", problem, {}, this);
    };

    addAndMakeVisible (tapButton);
    tapButton.setTooltip ("Tap the tempo that sync follows when the host gives none. Right-click: MIDI for TAP and the presets.");
    tapButton.onClick = [this] { processor.tap(); };
    tapButton.onMenu = [this] { showStageMenu(); };

    for (int i = 0; i < numModes; ++i)
    {
        auto& button = modeButtons[(size_t) i];
        addAndMakeVisible (button);
        button.setButtonText (juce::String (modeNames[(size_t) i]).toUpperCase());
        button.onClick = [this, i] {
            auto* mode = processor.parameters.getParameter (ParamId::mode);
            mode->beginChangeGesture();
            processor.setParameter (ParamId::mode, (float) i);
            mode->endChangeGesture();
        };
    }

    for (int i = 0; i < 3; ++i)
    {
        addAndMakeVisible (learnButtons[(size_t) i]);
        learnButtons[(size_t) i].onClick = [this, i] {
            const int code = i + 1;
            processor.learnTarget.store (processor.learnTarget.load() == code ? LearnTarget::none : code);
        };
    }

    addAndMakeVisible (engageButton);
    engageButton.setClickingTogglesState (true);
    engageAttachment = std::make_unique<ButtonAttachment> (processor.parameters, ParamId::engage, engageButton);

    addAndMakeVisible (invertTouchButton);
    invertTouchAttachment = std::make_unique<ButtonAttachment> (processor.parameters, ParamId::touchInvert, invertTouchButton);

    addAndMakeVisible (clearMidiButton);
    clearMidiButton.onClick = [this] { processor.clearMappings(); };

    for (int i = 0; i < 6; ++i)
    {
        const auto& row = knobRows[i];
        auto& knob = knobs[(size_t) i];
        addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, i == 0 ? timeTextBoxWidth : 90, 22);
        knob.setTooltip (row.tooltip);
        knob.setNumDecimalPlacesToDisplay (row.decimals);
        knob.setTextValueSuffix (row.suffix);
        showDefaultForNonFinite (knob);
        sliderAttachments.add (new SliderAttachment (processor.parameters, row.parameterId, knob));
        if (i == 0)
            knob.onMenu = [this] { showTimeMenu(); };

        auto& label = knobLabels[(size_t) i];
        addAndMakeVisible (label);
        label.setText (row.caption, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, palette::muted);
        label.setFont (juce::Font (11.0f));
    }

    addAndMakeVisible (syncButton);
    syncButton.setClickingTogglesState (true);
    syncButton.setTooltip (syncTooltip);
    syncAttachment = std::make_unique<ButtonAttachment> (processor.parameters, ParamId::sync, syncButton);

    for (auto [slider, parameterId] : { std::pair { &xSlider, ParamId::x }, std::pair { &ySlider, ParamId::y } })
    {
        addAndMakeVisible (*slider);
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 45, 22);
        slider->setNumDecimalPlacesToDisplay (2);
        showDefaultForNonFinite (*slider);
        sliderAttachments.add (new SliderAttachment (processor.parameters, parameterId, *slider));
    }

    addAndMakeVisible (midiLabel);
    midiLabel.setColour (juce::Label::textColourId, palette::muted);
    midiLabel.setFont (juce::Font (12.0f));

    addAndMakeVisible (stateLabel);
    stateLabel.setColour (juce::Label::textColourId, palette::accent);
    stateLabel.setFont (juce::Font (13.0f));

    // A plug-in's host window follows GDK_SCALE itself, and takes the size the
    // framework asks for as its own units: only the standalone's own window
    // is scaled by it.
    if (const int percent = rememberedScalePercent(); percent > 0)
    {
        applyUserScale ((float) percent / 100.0f, false);
        userChoseScale = true;
    }
    else if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        applyUserScale (desktopScale(), false);
    }

    timerCallback();
    startTimerHz (25);
}

VornEditor::~VornEditor()
{
    // No tick may arrive once the members start to go.
    stopTimer();
    // The look is a member and is destroyed before the Component base class, which must not be
    // left pointing at it.
    setLookAndFeel (nullptr);
}

void VornEditor::endHold()
{
    pad.endHold();
}

void VornEditor::setStatusNotice (const juce::String& notice)
{
    if (notice != statusNotice)
    {
        statusNotice = notice;
        timerCallback();
    }
}

void VornEditor::applyUserScale (float scale, bool remember)
{
    userScale = juce::jlimit (0.75f, 2.0f, scale);
    surface.setTransform (juce::AffineTransform::scale (userScale));
    setSize (juce::roundToInt ((float) layoutWidth * userScale), juce::roundToInt ((float) layoutHeight * userScale));

    if (remember)
    {
        userChoseScale = true;
        rememberScalePercent (juce::roundToInt (userScale * 100.0f));
    }
}

bool VornEditor::limitDefaultScale (juce::Point<int> room)
{
    if (userChoseScale)
        return false;

    float fitting = scaleChoices.front() / 100.0f;
    for (const int percent : scaleChoices)
    {
        const float s = (float) percent / 100.0f;
        if (s <= userScale && (float) layoutWidth * s <= (float) room.x && (float) layoutHeight * s <= (float) room.y)
            fitting = s;
    }
    if (fitting >= userScale)
        return false;
    applyUserScale (fitting, false);
    return true;
}

juce::PopupMenu VornEditor::createContextMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Window size");
    for (const int percent : scaleChoices)
    {
        juce::PopupMenu::Item item (juce::String (percent) + " %");
        item.itemID = percent;
        item.isTicked = juce::roundToInt (userScale * 100.0f) == percent;
        item.action = [editor = juce::Component::SafePointer<VornEditor> (this), percent] {
            if (editor != nullptr)
                editor->applyUserScale ((float) percent / 100.0f, true);
        };
        menu.addItem (std::move (item));
    }
    return menu;
}

juce::String VornEditor::Tooltips::getTipFor (juce::Component& c)
{
    if (juce::JUCEApplicationBase::isStandaloneApp())
        return TooltipWindow::getTipFor (c);

    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c);
        client != nullptr && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() && ! c.isCurrentlyBlockedByAnotherModalComponent())
        return client->getTooltip();
    return {};
}

void VornEditor::Surface::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        editor.createContextMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition());
}

void VornEditor::Surface::paint (juce::Graphics& g)
{
    editor.paintSurface (g);
}

// A host that closes its window by hiding the editor sends no release.
void VornEditor::visibilityChanged()
{
    if (! isVisible())
        endHold();
}

void VornEditor::resized()
{
    syncButton.setBounds (syncBounds);
    presetBox.setBounds (618, 29, 274, 34);

    for (int i = 0; i < 4; ++i)
        modeButtons[(size_t) i].setBounds (28 + 218 * i, 100, 208, 34);

    pad.setBounds (6, 146, 600, 326);
    stateLabel.setBounds (626, 151, 266, 25);
    engageButton.setBounds (626, 190, 266, 38);

    for (int i = 0; i < 3; ++i)
        learnButtons[(size_t) i].setBounds (626, 240 + 36 * i, 266, 30);

    invertTouchButton.setBounds (626, 350, 140, 24);
    clearMidiButton.setBounds (778, 350, 114, 24);
    xSlider.setBounds (652, 388, 240, 26);
    ySlider.setBounds (652, 424, 240, 26);
    tapButton.setBounds (626, 454, 266, 24);

    for (int i = 0; i < 6; ++i)
    {
        knobLabels[(size_t) i].setBounds (28 + 146 * i, 482, 134, 22);
        knobs[(size_t) i].setBounds (28 + 146 * i, 505, 134, 111);
    }

    midiLabel.setBounds (24, 635, 700, 22);
}

// At a scale whose size rounds up, a sliver of the editor lies outside the surface.
void VornEditor::paint (juce::Graphics& g)
{
    g.excludeClipRegion (surface.getBoundsInParent());
    if (! g.isClipEmpty())
        g.fillAll (palette::background);
}

void VornEditor::paintSurface (juce::Graphics& g)
{
    g.fillAll (palette::background);

    g.setColour (juce::Colours::white);
    g.fillRect (0, 0, layoutWidth, 82);

    if (logo.isValid())
        g.drawImageWithin (logo, 20, 0, 260, 82, juce::RectanglePlacement::centred);

    g.setColour (palette::muted);
    g.setFont (juce::Font (12.0f));
    g.drawText ("BEND THE MOMENT", 296, 35, 178, 22, juce::Justification::left, true);

    g.setColour (divider);
    g.drawHorizontalLine (81, 28.0f, 892.0f);
    g.drawHorizontalLine (624, 28.0f, 892.0f);

    g.setColour (palette::muted);
    g.drawText ("X", 626, 388, 22, 26, juce::Justification::left, true);
    g.drawText ("Y", 626, 424, 22, 26, juce::Justification::left, true);
    g.drawText ("CLICK + HOLD THE PAD TO PLAY", 28, 454, 560, 22, juce::Justification::centred, true);

    g.setFont (juce::Font (11.0f));
    g.drawText (versionText, 683, 636, 209, 20, juce::Justification::right, true);

    for (auto& meter : meters)
        paintMeter (g, meter);
}

// When the right button opens the menu, the base slider is not told of the press. The drag and
// release handlers apply the same test, so that the slider does not get the rest of a gesture
// whose start it missed.
void VornEditor::Knob::mouseDown (const juce::MouseEvent& e)
{
    if (onMenu != nullptr && e.mods.isPopupMenu())
        onMenu();
    else
        Slider::mouseDown (e);
}

void VornEditor::Knob::mouseDrag (const juce::MouseEvent& e)
{
    if (onMenu == nullptr || ! e.mods.isPopupMenu())
        Slider::mouseDrag (e);
}

void VornEditor::Knob::mouseUp (const juce::MouseEvent& e)
{
    if (onMenu == nullptr || ! e.mods.isPopupMenu())
        Slider::mouseUp (e);
}

void VornEditor::TapButton::mouseDown (const juce::MouseEvent& e)
{
    if (onMenu != nullptr && e.mods.isPopupMenu())
        onMenu();
    else
        TextButton::mouseDown (e);
}

void VornEditor::TapButton::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        TextButton::mouseUp (e);
}

namespace
{
juce::String assignmentText (int code)
{
    return code >= 128 ? "NOTE " + juce::String (code - 128) : code >= 0 ? "CC " + juce::String (code)
                                                                         : juce::String ("unassigned");
}
} // namespace

void VornEditor::showStageMenu()
{
    const struct
    {
        std::int32_t target;
        const char* name;
        const std::atomic<std::int32_t>& code;
    } rows[] { { LearnTarget::tap, "TAP", processor.tapCode },
               { LearnTarget::nextPreset, "next preset", processor.nextPresetCode },
               { LearnTarget::previousPreset, "previous preset", processor.previousPresetCode } };

    juce::PopupMenu menu;
    for (const auto& row : rows)
        menu.addItem (juce::String ("Learn ") + row.name + "   /   " + assignmentText (row.code.load()), true,
                      processor.learnTarget.load() == row.target, [this, target = row.target] {
                          processor.learnTarget.store (processor.learnTarget.load() == target ? LearnTarget::none : target);
                      });
    menu.addSeparator();
    menu.addItem ("Program changes select presets", true, processor.programChanges.load(),
                  [this] { processor.programChanges.store (! processor.programChanges.load()); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&tapButton));
}

void VornEditor::fillPresetBox()
{
    presetGenerationShown = processor.userPresetGeneration;
    presetBox.clear (juce::dontSendNotification);

    // Ids are preset numbers + 1, as program changes count them.
    int id = 1;
    for (const auto& row : VornProcessor::presets)
        presetBox.addItem (row.name, id++);
    if (! processor.userPresets().empty())
    {
        presetBox.addSeparator();
        for (const auto& user : processor.userPresets())
            presetBox.addItem (user.name, id++);
    }
    for (const auto& notice : processor.userPresetNotices())
    {
        presetBox.addItem (notice.fromFirstOccurrenceOf ("skipped preset file ", false, false), PresetCommand::deletePreset + 100 + id);
        presetBox.setItemEnabled (PresetCommand::deletePreset + 100 + id++, false);
    }

    presetBox.addSeparator();
    const auto current = processor.currentUserPresetName();
    presetBox.addItem ("Save as new preset...", PresetCommand::saveAsNew);
    if (current.isNotEmpty())
    {
        presetBox.addItem ("Overwrite '" + current + "'", PresetCommand::overwrite);
        presetBox.addItem ("Rename '" + current + "'...", PresetCommand::renamePreset);
        presetBox.addItem ("Delete '" + current + "'", PresetCommand::deletePreset);
    }
    presetBox.setSelectedId (processor.currentPreset.load() + 1, juce::dontSendNotification);
}

void VornEditor::presetChosen (int id)
{
    if (id <= 0)
        return;
    if (id < PresetCommand::saveAsNew)
    {
        processor.selectPreset (id - 1);
        fillPresetBox(); // the commands name the chosen preset
        return;
    }

    // A command is no preset: the box shows the current one again.
    presetBox.setSelectedId (processor.currentPreset.load() + 1, juce::dontSendNotification);
    const auto current = processor.currentUserPresetName();
    const juce::Component::SafePointer<VornEditor> editor (this);
    auto report = [editor] (const juce::String& problem) {
        if (editor == nullptr)
            return;
        if (problem.isNotEmpty())
            editor->tell (problem);
        editor->fillPresetBox();
    };

    if (id == PresetCommand::saveAsNew)
        askName ("Save as new preset", current, [this, report] (const juce::String& name) {
            for (const auto& user : processor.userPresets())
                if (user.name == name)
                    return report ("A preset named '" + name + "' exists already: choose it, then Overwrite.");
            report (processor.saveUserPreset (name));
        });
    else if (id == PresetCommand::overwrite && current.isNotEmpty())
        report (processor.saveUserPreset (current));
    else if (id == PresetCommand::renamePreset && current.isNotEmpty())
        askName ("Rename '" + current + "'", current,
                 [this, current, report] (const juce::String& name) { report (processor.renameUserPreset (current, name)); });
    else if (id == PresetCommand::deletePreset && current.isNotEmpty())
        report (processor.deleteUserPreset (current));
}

// Builds the menu from the current parameters and handles the choice later, in a callback. Item 1
// is the sync switch and item 10 + d is division d, so a result of 12 selects division 2; 0 means
// the menu was dismissed.
void VornEditor::showTimeMenu()
{
    const bool synced = processor.parameters.getRawParameterValue (ParamId::sync)->load() > 0.5f;
    const int division = (int) processor.parameters.getRawParameterValue (ParamId::division)->load();

    juce::PopupMenu menu;
    menu.addItem (1, "Sync to tempo", true, synced);
    menu.addSeparator();
    // A division is ticked only while sync is on, since otherwise it has no effect on the slice.
    for (int d = 0; d < TempoGrid::numDivisions; ++d)
        menu.addItem (10 + d, TempoGrid::divisions[(size_t) d].name, true, synced && d == division);

    // Copied into the menu callback together with its raw this pointer, so it may be called only
    // after the callback has found the editor still alive.
    const auto write = [this] (const char* id, float value) {
        auto* p = processor.parameters.getParameter (id);
        p->beginChangeGesture();
        processor.setParameter (id, value);
        p->endChangeGesture();
    };

    // Choosing a division also turns sync on: that is what choosing one means.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&knobs[0]),
                        [editor = juce::Component::SafePointer<VornEditor> (this), write, synced] (int result) {
                            // The window can be closed while the menu is open; the SafePointer is
                            // then null, and this test has to come before any use of write.
                            if (editor == nullptr || result <= 0)
                                return;
                            if (result == 1)
                            {
                                // Uses the sync state from when the menu opened, so the choice
                                // inverts the tick the user saw.
                                write (ParamId::sync, synced ? 0.0f : 1.0f);
                            }
                            else if (result >= 10 && result < 10 + TempoGrid::numDivisions)
                            {
                                // The division is written before sync, so that sync does not start
                                // with the previous division.
                                write (ParamId::division, (float) (result - 10));
                                if (! synced)
                                    write (ParamId::sync, 1.0f);
                            }
                            // Rebinds the knob now instead of at the next tick, up to 40 ms later.
                            editor->updateTimeKnob();
                        });
}

void VornEditor::updateTimeKnob()
{
    auto& knob = knobs[0];
    const bool synced = shownValue (processor, ParamId::sync) > 0.5f;

    if (synced != timeKnobSynced)
    {
        timeKnobSynced = synced;
        sliderAttachments.set (0, nullptr);
        knob.setTextValueSuffix (synced ? "" : knobRows[0].suffix);
        sliderAttachments.set (0, new SliderAttachment (processor.parameters, synced ? ParamId::division : ParamId::window, knob));
        timeKnobTempo = timeKnobWindow = -1.0f;
        timeKnobSource = -1;

        if (synced)
        {
            knob.textFromValueFunction = [this] (double value) {
                return syncedText (juce::jlimit (0, TempoGrid::numDivisions - 1, juce::roundToInt (value)));
            };
            knob.valueFromTextFunction = [this] (const juce::String& text) { return syncedValueFromText (text); };
        }
        else
        {
            knob.setTooltip (knobRows[0].tooltip);
        }
    }

    // While synced, the text and the tooltip say what sounds: without a tempo
    // that is the window set before sync, so they follow it too.
    const float tempo = processor.hostTempo.load();
    const float window = shownValue (processor, ParamId::window);
    const auto source = processor.tempoSource.load();
    if (synced && (tempo != timeKnobTempo || window != timeKnobWindow || source != timeKnobSource))
    {
        timeKnobTempo = tempo;
        timeKnobWindow = window;
        timeKnobSource = source;
        knob.updateText();

        if (TempoGrid::usableTempo (tempo))
            knob.setTooltip (syncedTimeTooltip (source));
        else
            knob.setTooltip ("Synced to a note division, but no tempo comes from the host, a MIDI clock or TAP: until one does, "
                             "the slice plays the "
                             + juce::String (juce::roundToInt (window)) + " ms set before sync. Click SYNC for milliseconds.");
    }
}

// The division, with the length it is folded to at the tempo that sync follows
// (the host's, a MIDI clock's or the tapped one); without a tempo, the window
// that sounds instead, then the division that waits for one.
juce::String VornEditor::syncedText (int d) const
{
    const juce::String name = TempoGrid::divisions[(size_t) d].name;
    const double bpm = processor.hostTempo.load();
    if (! TempoGrid::usableTempo (bpm))
        return juce::String (juce::roundToInt (shownValue (processor, ParamId::window))) + " ms (" + name + ")";
    if (TempoGrid::foldedQuarters (d, bpm) == TempoGrid::divisions[(size_t) d].quarters)
        return name;
    return name + " = " + juce::String (juce::roundToInt (TempoGrid::foldedMilliseconds (d, bpm))) + " ms";
}

// What the player typed into the synced knob: a division by name, or a length
// in ms. A length picks the division that sounds nearest at the tempo; without
// a tempo it sets the window, which is what sounds then. Anything else, or the
// text shown, leaves the division as it is.
double VornEditor::syncedValueFromText (const juce::String& typed)
{
    auto& knob = knobs[0];
    const double current = knob.getValue();
    const auto text = typed.trim();
    if (text == syncedText (juce::jlimit (0, TempoGrid::numDivisions - 1, juce::roundToInt (current))))
        return current;

    // Longest names first, so "1/16T" is not read as "1/16".
    int byName = -1;
    for (int d = 0; d < TempoGrid::numDivisions; ++d)
    {
        const juce::String name = TempoGrid::divisions[(size_t) d].name;
        const auto rest = text.substring (name.length());
        if (text.startsWithIgnoreCase (name) && (rest.isEmpty() || ! juce::CharacterFunctions::isLetterOrDigit (rest[0]))
            && (byName < 0 || name.length() > juce::String (TempoGrid::divisions[(size_t) byName].name).length()))
            byName = d;
    }
    if (byName >= 0)
        return byName;

    const double ms = text.getDoubleValue();
    if (! (ms > 0.0) || ! juce::CharacterFunctions::isDigit (text[0]))
        return current;

    const double bpm = processor.hostTempo.load();
    if (! TempoGrid::usableTempo (bpm))
    {
        auto* window = processor.parameters.getParameter (ParamId::window);
        window->beginChangeGesture();
        processor.setParameter (ParamId::window, (float) ms);
        window->endChangeGesture();
        return current;
    }

    int nearest = 0;
    for (int d = 1; d < TempoGrid::numDivisions; ++d)
        if (std::abs (std::log (TempoGrid::foldedMilliseconds (d, bpm) / ms))
            < std::abs (std::log (TempoGrid::foldedMilliseconds (nearest, bpm) / ms)))
            nearest = d;
    return nearest;
}

void VornEditor::timerCallback()
{
    updateTimeKnob();

    // Presets saved elsewhere, or one chosen by MIDI (not under an open menu).
    if (! presetBox.isPopupActive()
        && (presetGenerationShown != processor.userPresetGeneration || presetBox.getSelectedId() != processor.currentPreset.load() + 1))
        fillPresetBox();

    const double tapped = processor.tappedTempo.load();
    const int listening = processor.learnTarget.load();
    if (listening == LearnTarget::tap)
        tapButton.setButtonText ("Listening for TAP...");
    else if (listening == LearnTarget::nextPreset || listening == LearnTarget::previousPreset)
        tapButton.setButtonText (juce::String ("Listening for ") + (listening == LearnTarget::nextPreset ? "next" : "previous") + " preset...");
    else
        tapButton.setButtonText (tapped > 0.0 ? "TAP   /   " + juce::String (tapped, 1) + " BPM" : juce::String ("TAP TEMPO"));
    tapButton.setToggleState (listening >= LearnTarget::tap, juce::dontSendNotification);

    // Texts and toggle states are set every tick; the widgets repaint only on a change.
    const int mode = asInt (shownValue (processor, ParamId::mode));
    for (int i = 0; i < 4; ++i)
        modeButtons[(size_t) i].setToggleState (mode == i, juce::dontSendNotification);

    for (int i = 0; i < 3; ++i)
    {
        const auto& row = learnRows[i];
        auto& button = learnButtons[(size_t) i];

        if (listening == i + 1)
        {
            button.setButtonText (juce::String ("Listening for ") + row.name + "...");
            button.setToggleState (true, juce::dontSendNotification);
            continue;
        }

        const int v = asInt (shownValue (processor, row.assignmentId));
        juce::String suffix;
        if (v >= 128)
            suffix = "   /   NOTE " + juce::String (v - 128);
        else if (v >= 0)
            suffix = "   /   CC " + juce::String (v);
        else
            suffix = "   /   unassigned";

        button.setButtonText (juce::String ("LEARN ") + row.name + suffix);
        button.setToggleState (false, juce::dontSendNotification);
    }

    const bool engaged = shownValue (processor, ParamId::engage) > 0.5f;
    stateLabel.setText (engaged ? "SIGNAL WARPING" : "DRY GUITAR", juce::dontSendNotification);

    const int number = processor.lastCcNumber.load();
    midiLabel.setColour (juce::Label::textColourId, statusNotice.isEmpty() ? palette::muted : overload);
    if (statusNotice.isNotEmpty())
        midiLabel.setText (statusNotice, juce::dontSendNotification);
    else if (number < 0)
        midiLabel.setText ("MIDI: waiting  /  Learn X, Learn Y, then Learn Touch.", juce::dontSendNotification);
    else
        midiLabel.setText ("MIDI RECEIVED   CC " + juce::String (number) + "  =  " + juce::String (processor.lastCcValue.load())
                               + "    /    Touch: nonzero on, zero off",
                           juce::dontSendNotification);

    for (auto& meter : meters)
    {
        if (const auto bar = MeterBar::of (meter.level.load()); bar != meter.shown)
        {
            surface.repaint (meterTrack (meter.x).expanded (1));
            meter.shown = bar;
        }
    }
}
