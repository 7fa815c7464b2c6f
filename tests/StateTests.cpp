// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "PluginProcessor.h"
#include "TestUtils.h"

using vorntest::plain;

namespace
{
const char* const ids[] = { "x", "y", "window", "feedback", "dirt", "tone", "mix", "output",
                            "mode", "engage", "touchInvert", "ccX", "ccY", "ccTouch", "sync", "division" };

juce::MemoryBlock save (VornProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

void load (VornProcessor& p, const juce::MemoryBlock& m) { p.setStateInformation (m.getData(), (int) m.getSize()); }

juce::MemoryBlock wrap (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*xml, m);
    return m;
}

std::map<std::string, float> snapshot (VornProcessor& p)
{
    std::map<std::string, float> values;
    for (const char* id : ids)
        values[id] = plain (p, id);
    return values;
}

// Every parameter away from its default.
void setAway (VornProcessor& p, float ccTouch)
{
    const std::pair<const char*, float> values[] = {
        { "x", 0.125f }, { "y", 0.25f }, { "window", 333.5f }, { "feedback", 0.8f }, { "dirt", 0.6f },
        { "tone", 0.2f }, { "mix", 0.3f }, { "output", -7.5f }, { "mode", 3.0f }, { "engage", 1.0f },
        { "touchInvert", 1.0f }, { "ccX", 12.0f }, { "ccY", 127.0f }, { "ccTouch", ccTouch },
        { "sync", 1.0f }, { "division", 6.0f },
    };
    for (const auto& [id, v] : values)
        p.setParameter (id, v);
}
} // namespace

TEST (State, BlobLayout)
{
    VornProcessor p;
    const auto m = save (p);
    const auto* bytes = static_cast<const juce::uint8*> (m.getData());
    ASSERT_GT (m.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    ASSERT_EQ ((size_t) length + 9, m.getSize());
    EXPECT_EQ (bytes[8 + length], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<VORN_XY"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 16);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
}

TEST (State, RoundTripIntoFreshProcessor)
{
    VornProcessor a;
    setAway (a, -1.0f);
    a.learnTarget.store (2);
    const auto before = snapshot (a);

    VornProcessor b;
    load (b, save (a));
    EXPECT_EQ (snapshot (b), before);
    EXPECT_EQ (b.learnTarget.load(), 0);
    EXPECT_EQ (b.lastCcNumber.load(), -1);

    // With a MIDI touch the gate comes back closed; everything else intact.
    VornProcessor c;
    setAway (c, 200.0f);
    VornProcessor d;
    load (d, save (c));
    auto expected = snapshot (c);
    expected["engage"] = 0.0f;
    EXPECT_EQ (snapshot (d), expected);
}

TEST (State, TouchRule)
{
    // Each row also loads a blob written by hand with the gate open, so the
    // load side is checked on its own and not only through what saving wrote.
    struct Case { float ccTouch; float engage; float savedEngage; float loadedEngage; };
    const Case cases[] = {
        { -1.0f, 1.0f, 1.0f, 1.0f },
        { -1.0f, 0.0f, 0.0f, 0.0f },
        { 0.0f, 1.0f, 0.0f, 0.0f },    // controller 0 is an assignment, not "unassigned"
        { 64.0f, 1.0f, 0.0f, 0.0f },
        { 64.0f, 0.0f, 0.0f, 0.0f },
        { 188.0f, 1.0f, 0.0f, 0.0f },  // a note
    };
    for (const auto& c : cases)
    {
        VornProcessor p;
        p.setParameter ("ccTouch", c.ccTouch);
        p.setParameter ("engage", c.engage);
        const auto blob = save (p);
        EXPECT_EQ (plain (p, "engage"), c.engage) << "saving leaves the running gate alone";

        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        auto* engage = xml->getChildByAttribute ("id", "engage");
        ASSERT_NE (engage, nullptr);
        EXPECT_EQ (engage->getDoubleAttribute ("value"), c.savedEngage) << c.ccTouch << " " << c.engage;

        VornProcessor q;
        load (q, blob);
        EXPECT_EQ (plain (q, "engage"), c.loadedEngage) << c.ccTouch << " " << c.engage;

        VornProcessor r;
        load (r, wrap ("<VORN_XY><PARAM id=\"ccTouch\" value=\"" + juce::String ((int) c.ccTouch) + "\"/>"
                       "<PARAM id=\"engage\" value=\"1\"/></VORN_XY>"));
        EXPECT_EQ (plain (r, "ccTouch"), c.ccTouch);
        EXPECT_EQ (plain (r, "engage"), c.ccTouch < 0.0f ? 1.0f : 0.0f) << "open gate written in, ccTouch " << c.ccTouch;
    }
}

TEST (State, BadBlobsAreHarmless)
{
    const juce::uint8 eight[] = { 0x56, 0x43, 0x32, 0x21, 0x10, 0, 0, 0 };
    const juce::uint8 wrongMagic[] = { 0x57, 0x43, 0x32, 0x21, 4, 0, 0, 0, '<', 'a', '/', '>', 0 };
    const juce::uint8 tooLong[] = { 0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0, 0, '<', 'V', 'O', 'R', 'N', '_' };
    const juce::uint8 zeroLength[] = { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0, '<', 'a', '/', '>', 0 };
    const juce::uint8 negativeLength[] = { 0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0xff, 0xff, '<', 'a', '/', '>', 0 };

    auto raw = [] (const juce::uint8* d, size_t n) { return juce::MemoryBlock (d, n); };
    auto text = [] (const char* t) {
        juce::MemoryBlock m;
        juce::MemoryOutputStream out (m, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) strlen (t));
        out.write (t, strlen (t));
        out.writeByte (0);
        return m;
    };

    struct Case { const char* name; juce::MemoryBlock blob; };
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", raw (eight, sizeof (eight)) },
        { "wrong magic", raw (wrongMagic, sizeof (wrongMagic)) },
        { "length beyond blob", raw (tooLong, sizeof (tooLong)) },
        { "zero length", raw (zeroLength, sizeof (zeroLength)) },
        { "negative length", raw (negativeLength, sizeof (negativeLength)) },
        { "not XML", text ("this is not xml at all <<<") },
        { "other root", text ("<OTHER_PLUGIN><PARAM id=\"x\" value=\"0.9\"/></OTHER_PLUGIN>") },
        { "truncated XML", text ("<VORN_XY><PARAM id=\"x\" value=\"0.9\"") },
    };

    for (const auto& c : cases)
    {
        VornProcessor p;
        setAway (p, -1.0f);
        const auto before = snapshot (p);
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (snapshot (p), before) << c.name;
    }

    VornProcessor p;
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (tooLong, -5);
}

TEST (State, EntriesFallBackToDefaultsOrRange)
{
    struct Case { const char* name; const char* xml; const char* id; float expected; };
    const Case cases[] = {
        { "missing mix", R"(<VORN_XY><PARAM id="x" value="0.9"/></VORN_XY>)", "mix", 0.75f },
        { "present x", R"(<VORN_XY><PARAM id="x" value="0.9"/></VORN_XY>)", "x", 0.9f },
        { "no value attribute", R"(<VORN_XY><PARAM id="window"/></VORN_XY>)", "window", 180.0f },
        { "above range", R"(<VORN_XY><PARAM id="feedback" value="3"/></VORN_XY>)", "feedback", 0.88f },
        { "below range", R"(<VORN_XY><PARAM id="output" value="-100"/></VORN_XY>)", "output", -24.0f },
        { "mode above range", R"(<VORN_XY><PARAM id="mode" value="9"/></VORN_XY>)", "mode", 3.0f },
        { "assignment above range", R"(<VORN_XY><PARAM id="ccX" value="300"/></VORN_XY>)", "ccX", 127.0f },
        { "nan", R"(<VORN_XY><PARAM id="x" value="nan"/></VORN_XY>)", "x", 0.5f },
        { "inf", R"(<VORN_XY><PARAM id="output" value="inf"/></VORN_XY>)", "output", 0.0f },
        { "-inf", R"(<VORN_XY><PARAM id="tone" value="-inf"/></VORN_XY>)", "tone", 0.65f },
        { "garbage", R"(<VORN_XY><PARAM id="window" value="fast please"/></VORN_XY>)", "window", 180.0f },
        { "overflow", R"(<VORN_XY><PARAM id="dirt" value="1e999"/></VORN_XY>)", "dirt", 0.1f },
        { "unknown id", R"(<VORN_XY><PARAM id="bogus" value="1"/><PARAM id="y" value="0.5"/></VORN_XY>)", "y", 0.5f },
    };

    for (const auto& c : cases)
    {
        VornProcessor p;
        setAway (p, -1.0f);
        load (p, wrap (c.xml));
        EXPECT_FLOAT_EQ (plain (p, c.id), c.expected) << c.name;
        for (const char* id : ids)
            EXPECT_TRUE (std::isfinite (plain (p, id))) << c.name << " " << id;
    }
}

TEST (State, NonFiniteStateNeverReachesTheSound)
{
    VornProcessor p;
    load (p, wrap (R"(<VORN_XY><PARAM id="x" value="nan"/><PARAM id="y" value="inf"/><PARAM id="window" value="-inf"/>)"
                   R"(<PARAM id="feedback" value="nan"/><PARAM id="output" value="NaN"/><PARAM id="engage" value="1"/>)"
                   R"(<PARAM id="mix" value="1"/></VORN_XY>)"));
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (2, 256);
    for (int block = 0; block < 50; ++block)
    {
        const auto n = vorntest::noise (256, (std::uint32_t) block);
        for (int i = 0; i < 256; ++i)
            b.setSample (0, i, n[(size_t) i]), b.setSample (1, i, n[(size_t) i]);
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (b.getSample (0, i)) && std::abs (b.getSample (0, i)) < 4.0f);
    }
    EXPECT_GT (b.getMagnitude (0, 256), 0.0f);
}

TEST (State, PresetsWriteTheirRowInOrderWithOwnGestures)
{
    // The five starting points as published, not read back from the processor.
    struct Row { const char* name; float values[8]; };
    const Row rows[] = {
        { "Melted tape",        { 0.35f, 0.80f, 220.0f, 0.28f, 0.08f, 0.72f, 0.70f, 0.0f } },
        { "Reverse cloud",      { 0.43f, 0.90f, 350.0f, 0.35f, 0.12f, 0.68f, 0.85f, 1.0f } },
        { "Broken arcade",      { 0.82f, 0.90f,  95.0f, 0.20f, 0.22f, 0.82f, 0.90f, 2.0f } },
        { "Alien transmission", { 0.70f, 0.85f, 160.0f, 0.48f, 0.50f, 0.60f, 0.80f, 3.0f } },
        { "Slow collapse",      { 0.04f, 1.00f, 520.0f, 0.18f, 0.05f, 0.45f, 1.00f, 0.0f } },
    };
    const char* order[] = { "x", "y", "window", "feedback", "dirt", "tone", "mix", "mode" };

    ASSERT_EQ (VornProcessor::presets.size(), 5u);
    for (size_t row = 0; row < 5; ++row)
        EXPECT_STREQ (VornProcessor::presets[row].name, rows[row].name);

    struct Expect { int index; int row; };
    for (const auto& [index, row] : { Expect { 0, 0 }, Expect { 1, 1 }, Expect { 2, 2 }, Expect { 3, 3 }, Expect { 4, 4 },
                                      Expect { -1, 0 }, Expect { 7, 4 } })
    {
        VornProcessor p;
        p.setParameter ("output", -3.0f);
        p.setParameter ("engage", 1.0f);
        p.setParameter ("touchInvert", 1.0f);
        p.setParameter ("ccX", 10.0f);
        p.setParameter ("ccTouch", 140.0f);
        vorntest::HostRecorder host (p);

        p.preset (index);

        ASSERT_EQ (host.events.size(), 24u) << index;
        for (size_t k = 0; k < 8; ++k)
        {
            const int param = vorntest::indexOf (p, order[k]);
            EXPECT_EQ (host.events[3 * k].kind, 'b');
            EXPECT_EQ (host.events[3 * k + 1].kind, 'v');
            EXPECT_EQ (host.events[3 * k + 2].kind, 'e');
            for (size_t j = 0; j < 3; ++j)
                EXPECT_EQ (host.events[3 * k + j].index, param) << order[k];
            EXPECT_FLOAT_EQ (plain (p, order[k]), rows[row].values[k]) << "preset " << index << " " << order[k];
        }

        EXPECT_EQ (plain (p, "output"), -3.0f);
        EXPECT_EQ (plain (p, "engage"), 1.0f);
        EXPECT_EQ (plain (p, "touchInvert"), 1.0f);
        EXPECT_EQ (plain (p, "ccX"), 10.0f);
        EXPECT_EQ (plain (p, "ccY"), -1.0f);
        EXPECT_EQ (plain (p, "ccTouch"), 140.0f);
    }
}

TEST (State, SingleEmptyProgram)
{
    VornProcessor p;
    p.setParameter ("x", 0.3f);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_TRUE (p.getProgramName (3).isEmpty());
    p.setCurrentProgram (0);
    p.changeProgramName (0, "renamed");
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_FLOAT_EQ (plain (p, "x"), 0.3f);
}
