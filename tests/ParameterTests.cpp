// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>

#include "PluginProcessor.h"
#include "TestUtils.h"

using vorntest::plain;

namespace
{
// One expected parameter. The range and default are plain values rather than the 0..1 that hosts
// exchange, and choices are given by index, so four modes span 0 to 3.
struct Row
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

// The published IDs, written out: they are what hosts and saved states hold.
const Row table[] = {
    { "x", "X / Speed", 0.0f, 1.0f, 0.5f },
    { "y", "Y / Depth", 0.0f, 1.0f, 0.75f },
    { "window", "Time / Slice (ms)", 25.0f, 750.0f, 180.0f },
    { "feedback", "Feedback", 0.0f, 0.88f, 0.25f },
    { "dirt", "Dirt", 0.0f, 1.0f, 0.1f },
    { "tone", "Tone", 0.0f, 1.0f, 0.65f },
    { "mix", "Mix", 0.0f, 1.0f, 0.75f },
    { "output", "Output (dB)", -24.0f, 6.0f, 0.0f },
    { "mode", "Mode", 0.0f, 3.0f, 0.0f },
    { "engage", "Engage / Touch", 0.0f, 1.0f, 0.0f },
    { "touchInvert", "Invert Touch", 0.0f, 1.0f, 0.0f },
    { "ccX", "ccX", -1.0f, 127.0f, -1.0f },
    { "ccY", "ccY", -1.0f, 127.0f, -1.0f },
    { "ccTouch", "Touch MIDI assignment", -1.0f, 255.0f, -1.0f },
    { "sync", "Sync to Tempo", 0.0f, 1.0f, 0.0f },
    { "division", "Sync Division", 0.0f, 7.0f, 4.0f },
};

// The lookup result is dereferenced unchecked, so the ID must be one the processor has. The
// reference is valid only while p lives.
juce::AudioProcessorParameter& byId (VornProcessor& p, const char* id) { return *p.parameters.getParameter (id); }
} // namespace

// One index walks four lists at once: the processor's parameters, the table above, ParamId::all
// and parameterTable. A parameter inserted in the middle therefore shifts the later rows and fails
// them, even if its own entry is right.
TEST (Parameters, LayoutMatchesTableInOrder)
{
    VornProcessor p;
    const auto& all = p.getParameters();
    // Fatal, because the loop below relies on exactly 16 entries.
    ASSERT_EQ (all.size(), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto& row = table[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_STREQ (ParamId::all[(size_t) i], row.id);
        EXPECT_EQ (param->paramID, row.id);
        // Rows 0 to 13 carry hint 1, sync and division hint 2. JUCE's Audio Unit wrapper orders
        // parameters by this hint, so a new parameter needs a higher one to leave the existing
        // order alone.
        EXPECT_EQ (param->getVersionHint(), i < 14 ? 1 : 2) << row.id; // the last two came later
        // The argument is a length limit, well above the longest name here, so nothing is cut.
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getNormalisableRange().start, row.minimum) << row.id;
        EXPECT_EQ (param->getNormalisableRange().end, row.maximum) << row.id;
        EXPECT_EQ (plain (p, row.id), row.defaultValue) << row.id;
        // The default is held as 0..1 and must survive the way back exactly: 180 ms is stored as
        // 155/725 and has to read as 180 again, with no tolerance.
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue) << row.id;
        EXPECT_TRUE (param->getLabel().isEmpty());

        // The table the renderer and the benchmarks read says the same.
        const auto& info = parameterTable[(size_t) i];
        EXPECT_STREQ (info.id, row.id);
        EXPECT_STREQ (info.name, row.name);
        EXPECT_EQ (info.minimum, row.minimum) << row.id;
        EXPECT_EQ (info.maximum, row.maximum) << row.id;
        EXPECT_EQ (info.defaultValue, row.defaultValue) << row.id;
        EXPECT_EQ (info.versionHint, param->getVersionHint()) << row.id;
        // Stepped must mean every kind but the float parameter: the switches, choices and whole
        // numbers.
        EXPECT_EQ (info.stepped(), dynamic_cast<juce::AudioParameterFloat*> (param) == nullptr) << row.id;
        for (int c = 0; c < info.numChoices; ++c)
            EXPECT_EQ (param->getAllValueStrings()[c], info.choiceName (c)) << row.id;
    }
    // The loop stops at 16, so only this notices an extra entry in either table.
    EXPECT_EQ (parameterTable.size(), std::size (table));

    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (ParamId::mode));
    ASSERT_NE (mode, nullptr);
    // Order matters as much as spelling, since the plain value is the index: 2 is "Stutter".
    EXPECT_EQ (mode->choices, juce::StringArray ({ "Tape Warp", "Reverse", "Stutter", "Chaos" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p.parameters.getParameter (ParamId::engage)), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p.parameters.getParameter (ParamId::sync)), nullptr);
    auto* division = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (ParamId::division));
    ASSERT_NE (division, nullptr);
    // The default index 4 selects "1/8" here. Inserting a name before it would change what that
    // index means.
    EXPECT_EQ (division->choices, juce::StringArray ({ "1/32", "1/16T", "1/16", "1/8T", "1/8", "1/4T", "1/4", "1/2" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p.parameters.getParameter (ParamId::ccTouch)), nullptr);
    for (const char* id : { ParamId::x, ParamId::window, ParamId::feedback, ParamId::output })
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter (id));
        ASSERT_NE (f, nullptr);
        // No interval means no snapping, and a skew of 1 keeps the scale linear: halfway along the
        // window range is 387.5 ms.
        EXPECT_EQ (f->range.interval, 0.0f);
        EXPECT_EQ (f->range.skew, 1.0f);
    }
}

TEST (Parameters, ValueToText)
{
    // clang-format off
    struct Case { const char* id; float value; const char* text; };
    // Most values show two decimals, but the window drops trailing zeros and rounds 123.4567 to
    // 123.457.
    const Case cases[] = {
        { ParamId::x, 0.5f, "0.50" },      { ParamId::y, 0.75f, "0.75" },       { ParamId::window, 180.0f, "180" },
        { ParamId::feedback, 0.25f, "0.25" }, { ParamId::dirt, 0.1f, "0.10" },  { ParamId::tone, 0.65f, "0.65" },
        { ParamId::mix, 0.75f, "0.75" },   { ParamId::output, 0.0f, "0.00" },   { ParamId::output, -24.0f, "-24.00" },
        { ParamId::feedback, 0.88f, "0.88" }, { ParamId::window, 25.5f, "25.5" }, { ParamId::window, 312.5f, "312.5" },
        { ParamId::window, 123.4567f, "123.457" }, { ParamId::window, 750.0f, "750" },
    };
    // clang-format on

    VornProcessor p;
    for (const auto& c : cases)
    {
        auto& param = byId (p, c.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&param);
        // getText takes a 0..1 value, hence the conversion. The 2 is a maximum length, yet texts
        // such as "-24.00" must come back whole.
        EXPECT_EQ (param.getText (ranged->convertTo0to1 (c.value), 2), c.text) << c.id << " " << c.value;
    }
}

TEST (Parameters, TextToValueIsLenientAndLimited)
{
    // clang-format off
    struct Case { const char* id; const char* text; float value; };
    // Leading spaces and trailing units are ignored, and text without a number reads as 0. The
    // range is applied afterwards, so "abc" gives 0 on x but "nonsense" gives 25 on the window,
    // its minimum.
    const Case cases[] = {
        { ParamId::feedback, "1", 0.88f },   { ParamId::output, "-30", -24.0f }, { ParamId::window, "250 ms", 250.0f },
        { ParamId::window, "  300", 300.0f }, { ParamId::x, "abc", 0.0f },       { ParamId::output, "-6.5dB", -6.5f },
        { ParamId::window, "nonsense", 25.0f },
    };
    // clang-format on

    VornProcessor p;
    for (const auto& c : cases)
    {
        auto& param = byId (p, c.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&param);
        // The tolerance covers float rounding on the trip through 0..1.
        EXPECT_NEAR (ranged->convertFrom0to1 (param.getValueForText (c.text)), c.value, 1e-4) << c.id << " '" << c.text << "'";
    }
}

TEST (Parameters, AssignmentRanges)
{
    VornProcessor p;
    p.setParameter (ParamId::ccTouch, 255.0f);
    EXPECT_EQ (plain (p, ParamId::ccTouch), 255.0f);
    p.setParameter (ParamId::ccTouch, -1.0f);
    EXPECT_EQ (plain (p, ParamId::ccTouch), -1.0f);
    // Out-of-range values are clamped rather than refused: 200 and 128 both end at 127, while
    // ccTouch above accepts 255.
    p.setParameter (ParamId::ccX, 200.0f);
    EXPECT_EQ (plain (p, ParamId::ccX), 127.0f);
    p.setParameter (ParamId::ccY, 128.0f);
    EXPECT_EQ (plain (p, ParamId::ccY), 127.0f);
    p.setParameter ("nope", 1.0f); // unknown IDs are skipped
    p.setParameter (ParamId::mode, 2.0f);
    EXPECT_EQ (plain (p, ParamId::mode), 2.0f);
    // Ties the choice index to the engine's enum: reordering one without the other would select
    // the wrong mode.
    EXPECT_EQ (p.controls().mode, (std::int32_t) Mode::stutter);
}

TEST (Parameters, NonFiniteValuesCountAsTheDefault)
{
    // A NaN from a host became 0 on the whole-number parameters: MIDI
    // controller 0 (bank select) assigned to X, Y or Touch, the first mode and
    // division. Every entry counts it as the default: setValue (the VST3
    // wrappers, the framework's hosting) and the plain-to-0..1 conversion the
    // LV2 wrapper's patch:Set and state restore go through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.id);
        // A fresh processor for each row keeps one row's changes out of the next.
        VornProcessor p;
        auto& param = dynamic_cast<juce::RangedAudioParameter&> (byId (p, row.id));
        // Any value that differs from the default will do; dirt, for example, moves from 0.1 to 1.
        const float away = row.defaultValue == row.maximum ? row.minimum : row.maximum;

        // Infinities are not clamped to the nearer end: minus infinity on the output gives 0 dB,
        // not -24.
        for (const float bad : { nan, inf, -inf })
            EXPECT_EQ (param.convertTo0to1 (bad), param.getDefaultValue()) << "plain " << bad;
        EXPECT_EQ (param.convertFrom0to1 (nan), row.defaultValue);

        p.setParameter (row.id, away);
        // Without a real move away first, the check after the NaN would pass even if the NaN were
        // ignored.
        ASSERT_NE (plain (p, row.id), row.defaultValue);
        param.setValueNotifyingHost (nan);
        EXPECT_EQ (plain (p, row.id), row.defaultValue);

        // What the processor saves then is the default, too.
        VornProcessor reloaded;
        // Starting away from the default proves that the value read at the end came from the
        // restored state and not from construction.
        reloaded.setParameter (row.id, away);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        reloaded.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (plain (reloaded, row.id), row.defaultValue);
    }
}
