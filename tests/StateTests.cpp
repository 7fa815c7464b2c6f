// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BlobAroundText.h"
#include "PluginProcessor.h"
#include "StateBlob.h"
#include "TestUtils.h"

using vorntest::plain;

namespace
{
// Takes the state through the same call a host makes, so whatever saving alters on the way out,
// such as an open gate written as closed, is already in the returned block.
juce::MemoryBlock save (VornProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

// setStateInformation returns nothing, so a test using this helper sees a refused blob only
// through parameters that did not move. Tests that need the verdict itself call loadState.
void load (VornProcessor& p, const juce::MemoryBlock& m) { p.setStateInformation (m.getData(), (int) m.getSize()); }

// Packs text with the framework's own writer. The text is parsed first and the result
// dereferenced, so it has to be well-formed XML. Malformed texts, and those whose exact bytes
// matter, go through blob() instead.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*xml, m);
    return m;
}

// Short, for the tables below.
juce::MemoryBlock blob (const std::string& text) { return blobAroundText (text); }

// Spells a blob out byte by byte, header included, for the cases that are about the header itself.
// The block copies the bytes, so it outlives the initializer list.
juce::MemoryBlock bytes (std::initializer_list<juce::uint8> b) { return { b.begin(), b.size() }; }

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The count must not be negative: cast to size_t it would ask reserve for an enormous size. Zero
// gives an empty string. Reserving first keeps the texts with tens of thousands of pieces from
// reallocating as they grow.
std::string repeated (const std::string& piece, int times)
{
    std::string s;
    s.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// One level costs 7 bytes, 3 for the opening tag and 4 for the closing one, so 5,000 levels make
// about 35 KB and 30,000 about 210 KB. The tags balance, which leaves depth as the only thing
// unusual about the text.
std::string nested (int levels) { return "<VORN_XY>" + repeated ("<a>", levels) + repeated ("</a>", levels) + "</VORN_XY>"; }

// Every parameter's normalised value, the known ones and any added later.
std::vector<float> parameterValues (VornProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// The list handed to StateBlob::read when a test calls it directly. An entry whose id is not in it
// is expected to be dropped, as the id "nothing" is in the test of foreign elements.
juce::StringArray knownIds()
{
    juce::StringArray result;
    for (const char* id : ParamId::all)
        result.add (id);
    return result;
}

// Values in each parameter's own units, keyed by id, so that a test can alter one expected entry
// and then compare whole maps. The comparison is exact: a float that came back from the saved text
// slightly rounded would fail it.
std::map<std::string, float> snapshot (VornProcessor& p)
{
    std::map<std::string, float> values;
    for (const char* id : ParamId::all)
        values[id] = plain (p, id);
    return values;
}

// Every parameter away from its default.
void setAway (VornProcessor& p, float ccTouch)
{
    // clang-format off
    const std::pair<const char*, float> values[] = {
        { ParamId::x, 0.125f }, { ParamId::y, 0.25f }, { ParamId::window, 333.5f }, { ParamId::feedback, 0.8f }, { ParamId::dirt, 0.6f },
        { ParamId::tone, 0.2f }, { ParamId::mix, 0.3f }, { ParamId::output, -7.5f }, { ParamId::mode, 3.0f }, { ParamId::engage, 1.0f },
        { ParamId::touchInvert, 1.0f }, { ParamId::ccX, 12.0f }, { ParamId::ccY, 127.0f }, { ParamId::ccTouch, ccTouch },
        { ParamId::sync, 1.0f }, { ParamId::division, 6.0f },
    };
    // clang-format on
    for (const auto& [id, v] : values)
        p.setParameter (id, v);
}
} // namespace

// Pins the byte layout that the handmade blobs below rely on: a 4-byte magic number, a 4-byte text
// length, both little-endian, then the text and one zero byte. The magic number 0x21324356 is
// therefore stored as 56 43 32 21, the order in which those blobs spell it.
TEST (State, BlobLayout)
{
    VornProcessor p;
    const auto m = save (p);
    const auto* bytes = static_cast<const juce::uint8*> (m.getData());
    // An assertion that stops the test, because the two header reads below need at least 8 bytes
    // in the block.
    ASSERT_GT (m.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The 9 is the 8 header bytes plus the closing zero. This has to stop the test as well: once
    // it holds, index 8 + length is the last byte of the block and the text read below stays
    // inside it.
    ASSERT_EQ ((size_t) length + 9, m.getSize());
    EXPECT_EQ (bytes[8 + length], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<VORN_XY"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // One child for each of the 16 parameters, including those still at their defaults, since this
    // processor was never changed. A parameter added later changes this count.
    EXPECT_EQ (xml->getNumChildElements(), 16);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
}

// Starts from values away from the defaults, so that a load that did nothing would leave b
// different from a. The touch assignment is -1, unassigned, which lets the open gate survive the
// trip.
TEST (State, RoundTripIntoFreshProcessor)
{
    VornProcessor a;
    setAway (a, -1.0f);
    // The learn target belongs to the running session. It is set here so that the check on b below
    // shows it did not travel with the state.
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
    // The second pair differs from the first only in its touch assignment, 200 instead of -1, so
    // the closed gate is the one entry expected to change.
    expected[ParamId::engage] = 0.0f;
    EXPECT_EQ (snapshot (d), expected);
}

TEST (State, TouchRule)
{
    // Each row also loads a blob written by hand with the gate open, so the
    // load side is checked on its own and not only through what saving wrote.
    struct Case
    {
        // An assignment from 0 upwards counts as a MIDI touch; -1 means none.
        float ccTouch;
        float engage;
        // What the saved XML holds for engage, checked apart from what a second processor ends up
        // with after loading it. Without the two separate columns, a rule missing on one side
        // could be hidden by the other.
        float savedEngage;
        float loadedEngage;
    };
    const Case cases[] = {
        { -1.0f, 1.0f, 1.0f, 1.0f },
        { -1.0f, 0.0f, 0.0f, 0.0f },
        { 0.0f, 1.0f, 0.0f, 0.0f }, // controller 0 is an assignment, not "unassigned"
        { 64.0f, 1.0f, 0.0f, 0.0f },
        { 64.0f, 0.0f, 0.0f, 0.0f },
        { 188.0f, 1.0f, 0.0f, 0.0f }, // a note
    };
    for (const auto& c : cases)
    {
        VornProcessor p;
        p.setParameter (ParamId::ccTouch, c.ccTouch);
        p.setParameter (ParamId::engage, c.engage);
        const auto blob = save (p);
        // The closed gate is written into the saved copy only. If saving changed the parameter
        // itself, a host that saves during playback would cut off a held touch.
        EXPECT_EQ (plain (p, ParamId::engage), c.engage) << "saving leaves the running gate alone";

        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        auto* engage = xml->getChildByAttribute ("id", ParamId::engage);
        ASSERT_NE (engage, nullptr);
        EXPECT_EQ (engage->getDoubleAttribute ("value"), c.savedEngage) << c.ccTouch << " " << c.engage;

        VornProcessor q;
        load (q, blob);
        EXPECT_EQ (plain (q, ParamId::engage), c.loadedEngage) << c.ccTouch << " " << c.engage;

        VornProcessor r;
        // Skips the saving side: the text says the gate is open whatever the assignment, which
        // save() would not write for a touch of 0 or more. The cast prints the assignment as a
        // whole number, -1 for instance.
        load (r, wrap ("<VORN_XY><PARAM id=\"ccTouch\" value=\"" + juce::String ((int) c.ccTouch) + "\"/>"
                                                                                                    "<PARAM id=\"engage\" value=\"1\"/></VORN_XY>"));
        EXPECT_EQ (plain (r, ParamId::ccTouch), c.ccTouch);
        // The test is for a negative assignment and not for zero or less: with ccTouch 0 the gate
        // must come back closed, with -1 it stays open.
        EXPECT_EQ (plain (r, ParamId::engage), c.ccTouch < 0.0f ? 1.0f : 0.0f) << "open gate written in, ccTouch " << c.ccTouch;
    }
}

TEST (State, RefusedBlobsChangeNothing)
{
    // Each blob is refused before the framework's XML reader sees it: the load
    // says so and every parameter stays as it was.
    const std::string param = "<PARAM id=\"x\" value=\"0.9\"/>";

    // Ends up with 42 attributes on one element, the usual id and value plus a0 to a39. All the
    // names differ, so the text is well-formed and only their number can be the reason for
    // refusing it.
    std::string manyAttributes = "<VORN_XY><PARAM id=\"x\" value=\"0.9\"";
    for (int i = 0; i < 40; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";
    manyAttributes += "/></VORN_XY>";

    // Most rows carry x = 0.9, a value that neither the defaults nor setAway use, so a row that
    // got through would show in the parameters. In the overlong row, c0 bc and c0 be are two-byte
    // spellings of 3c and 3e, the characters '<' and '>', so the nesting is there without either
    // plain byte.
    const struct
    {
        // Goes into the trace of a failing check, which otherwise would not tell the rows apart.
        const char* why;
        juce::MemoryBlock blob;
    } cases[] {
        { "empty", {} },
        { "the header alone", bytes ({ 0x56, 0x43, 0x32, 0x21, 0x10, 0, 0, 0 }) },
        { "wrong magic number", bytes ({ 0x57, 0x43, 0x32, 0x21, 4, 0, 0, 0, '<', 'a', '/', '>', 0 }) },
        { "length beyond the blob, text cut", bytes ({ 0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0, 0, '<', 'V', 'O', 'R', 'N', '_' }) },
        { "zero length", bytes ({ 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0, '<', 'a', '/', '>', 0 }) },
        { "negative length", bytes ({ 0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0xff, 0xff, '<', 'a', '/', '>', 0 }) },
        { "not XML", blob ("this is not xml at all <<<") },
        { "another plug-in's state", blob ("<OTHER_PLUGIN><PARAM id=\"x\" value=\"0.9\"/></OTHER_PLUGIN>") },
        { "truncated XML", blob ("<VORN_XY><PARAM id=\"x\" value=\"0.9\"") },

        // Found by fuzzing: the framework's XML reader skips a malformed UTF-8
        // sequence by its lead byte and read past the end of the text
        // (AddressSanitizer heap-buffer-overflow in XmlDocument::readChildElements).
        { "a byte that is never UTF-8, last", blob ("<VORN_XY>x\xfe") },
        { "a byte that is never UTF-8, after the declaration", blob (declaration + "\n<VORN_XY>\xff") },
        { "a multibyte sequence cut at the end", blob (declaration + "\n<VORN_XY><PARAM id=\"x\" value=\"1\"/>\xf0\x9f") },
        { "a stray continuation byte", blob (declaration + "\n<VORN_XY><PARAM id=\"x\" value=\"1\"/>\x80</VORN_XY>") },
        { "bytes that are never UTF-8 inside a name", blob (declaration + "\n<VORN_XY><PARAM id=\"x\" val\xff\xff\xff\xffue=\"1\"/></VORN_XY>") },

        // Found by fuzzing: the reader loops for ever on a processing
        // instruction followed by text inside an element (it rolls back to
        // before the instruction to read the text); without the gate these never end.
        { "a processing instruction before text", blob ("<VORN_XY><?a?>x</VORN_XY>") },
        { "a processing instruction after an entry", blob (declaration + "\n<VORN_XY>" + param + "<?pi?> text</VORN_XY>") },
        { "a processing instruction before the root", blob (declaration + "\n<?other?><VORN_XY>" + param + "</VORN_XY>") },

        { "5,000 nested levels (35 KB): the reader recurses per level; it overflowed the stack under ASan",
          blob (declaration + nested (5000)) },
        { "30,000 nested levels (210 KB): it overflowed the stack in every build", blob (declaration + nested (30000)) },
        { "20,000 levels opened and never closed", blob (declaration + "<VORN_XY>" + repeated ("<a>", 20000)) },
        { "an element inside a PARAM: one level deeper than a state has",
          blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"><INNER/></PARAM></VORN_XY>") },
        { "nesting spelled in overlong UTF-8, which the reader takes for '<' and '>'",
          blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\">\xc0\xbcINNER/\xc0\xbe</PARAM></VORN_XY>") },
        { "an entity declared in a document type, which the reader expands into elements",
          blob ("<!DOCTYPE VORN_XY [<!ENTITY e \"<PARAM id='x' value='0.9'/>\">]><VORN_XY>&e;</VORN_XY>") },
        { "cut right after the root element's name: the reader took it for an empty state and reset every parameter",
          blob (declaration + "<VORN_XY") },
        { "cut after the root element's name and a space", blob (declaration + "<VORN_XY ") },
        { "cut after the root element's start tag", blob (declaration + "<VORN_XY>") },
        { "cut before the root element's end tag", blob (declaration + "<VORN_XY>" + param) },
        { "cut inside an attribute", blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.") },
        { "end tags crossed", blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"></VORN_XY></PARAM>") },
        { "more after the root element", blob (declaration + "<VORN_XY>" + param + "</VORN_XY><VORN_XY/>") },
        { "more elements than a state can have", blob (declaration + "<VORN_XY>" + repeated (param, 600) + "</VORN_XY>") },
        { "more attributes on one element than a state needs (the tree's cost grows with their square)",
          blob (declaration + manyAttributes) },
        { "text beyond the size bound",
          blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\" note=\"" + repeated ("n", 70000) + "\"/></VORN_XY>") },
        { "a character reference beyond Unicode, which makes a string that is not UTF-8",
          blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\" note=\"&#x110000;\"/></VORN_XY>") },
        { "a reference to character 0", blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9&#0;\"/></VORN_XY>") },
        { "an entity nothing declares", blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"&nine;\"/></VORN_XY>") },
        { "character data, which the state never has", blob (declaration + "<VORN_XY><![CDATA[" + param + "]]></VORN_XY>") },
    };

    // Checks each blob at three levels: the reader alone returns an invalid tree, loadState
    // reports false, and the host's own call leaves the values as they were.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        EXPECT_FALSE (StateBlob::read (c.blob.getData(), (int) c.blob.getSize(), knownIds()).isValid());

        VornProcessor p;
        // A fresh processor would not do here: a refused blob that still reset everything to
        // defaults would look the same as one that changed nothing.
        setAway (p, -1.0f);
        // Taken from the processor's own parameter list and not from ParamId::all, so a parameter
        // missing from that list is compared too.
        const auto before = parameterValues (p);
        EXPECT_FALSE (p.loadState (c.blob.getData(), (int) c.blob.getSize()));
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (parameterValues (p), before);
    }

    // A null pointer or a negative size, as a careless host may pass.
    const auto cut = bytes ({ 0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0, 0, '<', 'V', 'O', 'R', 'N', '_' });
    VornProcessor p;
    setAway (p, -1.0f);
    const auto before = parameterValues (p);
    // The size claims 100 bytes that do not exist, so the pointer has to be checked before the
    // size is used.
    EXPECT_FALSE (p.loadState (nullptr, 100));
    p.setStateInformation (nullptr, 100);
    // Here the pointer is good and only the size is wrong. Taken as unsigned, -5 would become a
    // very large length.
    p.setStateInformation (cut.getData(), -5);
    EXPECT_EQ (parameterValues (p), before);
}

TEST (State, PlainTextInOtherShapesLoads)
{
    // What a person editing a saved state by hand, or another writer, may
    // produce, and the reader reads correctly.
    const struct
    {
        const char* why;
        // A std::string and not a character pointer, because the rows are joined from the
        // declaration and further pieces. The row with character references spells its value in
        // parts: &#x30; is '0', &#46; is '.', and the plain 9 makes it 0.9.
        std::string text;
        float x;
    } cases[] {
        { "UTF-8 beyond ASCII", declaration + "\n<VORN_XY><PARAM id=\"x\" value=\"0.875\" note=\"\xc3\xa9t\xc3\xa9 \xe2\x86\x92\"/></VORN_XY>", 0.875f },
        { "spaces before the declaration, as every saved blob has it", "  " + declaration + "\n<VORN_XY><PARAM id=\"x\" value=\"0.9\"/></VORN_XY>", 0.9f },
        { "comments", "<!-- by hand --><VORN_XY><!-- x -->\n  <PARAM id=\"x\" value=\"0.9\"/></VORN_XY>\n<!-- end -->", 0.9f },
        { "character references and single quotes", "<VORN_XY><PARAM id='x' value='&#x30;&#46;9' note=\"&lt;&amp;&quot;&apos;&gt;\"/></VORN_XY>", 0.9f },
        { "spaces around the equals sign and before the end", "<VORN_XY ><PARAM id = \"x\"\tvalue=\"0.9\" /></VORN_XY >", 0.9f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto b = blob (c.text);
        // Asks the XML gate on its own first and stops if it refuses, so a row that fails here is
        // told apart from one whose value was lost later on the way to the parameter.
        ASSERT_NE (StateBlob::readXml (b.getData(), (int) b.getSize()), nullptr);
        VornProcessor p;
        EXPECT_TRUE (p.loadState (b.getData(), (int) b.getSize()));
        // The processor is new and x defaults to 0.5, so 0.9 or 0.875 can only have come from the
        // text.
        EXPECT_FLOAT_EQ (plain (p, ParamId::x), c.x);
    }

    // A save written out indented over many lines.
    VornProcessor source;
    // A preset plus one controller assignment moves both kinds of value, sound settings and MIDI
    // settings, away from where the receiving processor starts.
    source.preset (3);
    source.setParameter (ParamId::ccY, 12);
    const auto saved = save (source);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    VornProcessor p;
    // toString breaks the text over lines and indents it, whereas a save is a single line. blob()
    // keeps that spacing; wrap() would parse it and write it out afresh.
    load (p, blob (xml->toString().toStdString()));
    EXPECT_EQ (parameterValues (p), parameterValues (source));
}

TEST (State, StoredNumbersAreReadExactlyAndWithoutOverflow)
{
    // Found by fuzzing: "0.E1800000071525574" made the framework's number
    // reader overflow an int (undefined behaviour). Values are read with the
    // standard library; those beyond a float count as not finite and load as
    // the parameter's default.
    constexpr auto none = std::nullopt;
    const struct
    {
        const char* text;
        // An empty optional stands for text that gives no usable number. It is kept apart from 0.0
        // because the two load differently: zero is a valid setting, while an empty one means the
        // default.
        std::optional<double> number;
        const char* why;
    } cases[] {
        { "0.5", 0.5, "a plain decimal" },
        { "0.E1800000071525574", 0.0, "zero, whatever the exponent" },
        { "1E1800000071525574", none, "beyond a double" },
        { "1e-1800000071525574", none, "below a double's smallest" },
        { "1e39", none, "finite as a double, not as a float" },
        { "1e999", none, "beyond a double" },
        { "+0.5", 0.5, "a leading plus, which from_chars alone refuses" },
        { " 0.125 ", 0.125, "spaces around it" },
        { "5e-1", 0.5, "an exponent" },
        { "-0.25", -0.25, "negative: the parameter limits it" },
        { "0x1p-2", none, "not a decimal number" },
        { "1,5", none, "a decimal comma" },
        { ".", none, "no digits" },
        { "-", none, "no digits" },
        { "", none, "nothing" },
        { "nan", none, "not a number" },
        { "NaN", none, "not a number" },
        { "inf", none, "not finite" },
        { "-inf", none, "not finite" },
        { "fast please", none, "words" },
        { "0.5 0.5", none, "two numbers" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << '"' << c.text << "\": " << c.why);
        // Compares optionals, so an empty result matches only an empty expectation, and a text
        // wrongly read as 0 fails where none is expected.
        EXPECT_EQ (StateBlob::finiteNumber (c.text), c.number);

        VornProcessor p;
        // Set to 0.8 beforehand so that the outcomes can be told apart: 0.25 is the default, 0.8
        // would mean the entry was ignored and the old value kept, and any other number came from
        // the text.
        p.setParameter (ParamId::feedback, 0.8f);
        load (p, blob (declaration + "\n<VORN_XY><PARAM id=\"feedback\" value=\"" + c.text + "\"/></VORN_XY>"));
        // A number is limited to the range of feedback, 0 to 0.88; no number gives the default. So
        // "-0.25" loads as 0, "5e-1" as 0.5, and "1e39", finite as a double but too large for a
        // float, as 0.25.
        EXPECT_FLOAT_EQ (plain (p, ParamId::feedback), c.number ? juce::jlimit (0.0f, 0.88f, (float) *c.number) : 0.25f);
    }
}

TEST (State, EntriesFallBackToDefaultsOrRange)
{
    struct Case
    {
        const char* name;
        const char* xml;
        const char* id;
        // In the parameter's own units. Out of range and not finite lead to different results:
        // -100 for output is limited to -24, while "inf" for output gives the default 0 and not
        // the upper end of the range.
        float expected;
    };
    const Case cases[] = {
        { "missing mix", R"(<VORN_XY><PARAM id="x" value="0.9"/></VORN_XY>)", ParamId::mix, 0.75f },
        { "present x", R"(<VORN_XY><PARAM id="x" value="0.9"/></VORN_XY>)", ParamId::x, 0.9f },
        { "no value attribute", R"(<VORN_XY><PARAM id="window"/></VORN_XY>)", ParamId::window, 180.0f },
        { "above range", R"(<VORN_XY><PARAM id="feedback" value="3"/></VORN_XY>)", ParamId::feedback, 0.88f },
        { "below range", R"(<VORN_XY><PARAM id="output" value="-100"/></VORN_XY>)", ParamId::output, -24.0f },
        { "mode above range", R"(<VORN_XY><PARAM id="mode" value="9"/></VORN_XY>)", ParamId::mode, 3.0f },
        { "assignment above range", R"(<VORN_XY><PARAM id="ccX" value="300"/></VORN_XY>)", ParamId::ccX, 127.0f },
        { "nan", R"(<VORN_XY><PARAM id="x" value="nan"/></VORN_XY>)", ParamId::x, 0.5f },
        { "inf", R"(<VORN_XY><PARAM id="output" value="inf"/></VORN_XY>)", ParamId::output, 0.0f },
        { "-inf", R"(<VORN_XY><PARAM id="tone" value="-inf"/></VORN_XY>)", ParamId::tone, 0.65f },
        { "garbage", R"(<VORN_XY><PARAM id="window" value="fast please"/></VORN_XY>)", ParamId::window, 180.0f },
        { "overflow", R"(<VORN_XY><PARAM id="dirt" value="1e999"/></VORN_XY>)", ParamId::dirt, 0.1f },
        { "unknown id", R"(<VORN_XY><PARAM id="bogus" value="1"/><PARAM id="y" value="0.5"/></VORN_XY>)", ParamId::y, 0.5f },
    };

    for (const auto& c : cases)
    {
        VornProcessor p;
        // Every parameter starts away from its default, so a default that is expected has to be
        // written by the load. In the first row mix stands at 0.3 and must become 0.75 although
        // the text does not mention it.
        setAway (p, -1.0f);
        load (p, wrap (c.xml));
        EXPECT_FLOAT_EQ (plain (p, c.id), c.expected) << c.name;
        // Goes over all the parameters and not only the one the row names, since a bad value could
        // also end up in an entry the row does not look at.
        for (const char* id : ParamId::all)
            EXPECT_TRUE (std::isfinite (plain (p, id))) << c.name << " " << id;
    }
}

TEST (State, NonFiniteStateNeverReachesTheSound)
{
    // Besides the bad values the state opens the gate and sets mix to 1, so that they would be
    // heard through the warp path and not covered by the dry signal.
    VornProcessor p;
    load (p, wrap (R"(<VORN_XY><PARAM id="x" value="nan"/><PARAM id="y" value="inf"/><PARAM id="window" value="-inf"/>)"
                   R"(<PARAM id="feedback" value="nan"/><PARAM id="output" value="NaN"/><PARAM id="engage" value="1"/>)"
                   R"(<PARAM id="mix" value="1"/></VORN_XY>)"));
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (2, 256);
    // 50 blocks of 256 frames are 12,800 frames, a little over a quarter of a second at 48 kHz,
    // which gives a bad value time to spread through the smoothing and the feedback.
    for (int block = 0; block < 50; ++block)
    {
        const auto n = vorntest::noise (256, (std::uint32_t) block);
        // The buffer is filled again for each block because processBlock writes its output over
        // the input.
        for (int i = 0; i < 256; ++i)
            b.setSample (0, i, n[(size_t) i]), b.setSample (1, i, n[(size_t) i]);
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (b.getSample (0, i)) && std::abs (b.getSample (0, i)) < 4.0f);
    }
    // Silence would pass the finite and range checks above, so the last block also has to contain
    // some signal.
    EXPECT_GT (b.getMagnitude (0, 256), 0.0f);
}

TEST (State, RepeatedAttributesLoadAsTheFirstCopyAndSaveTheSame)
{
    // Found by fuzzing: the value tree keeps every copy of a repeated
    // attribute, reads the first and writes the last. Removing a bad first
    // "value" uncovered a "nan" behind it, and a state reloaded from a save
    // differed from the one loaded (ParamId::mode 0 loaded, 1 saved). The first copy
    // counts, as for every reader of the tree.
    const auto b = blob (declaration + "\n<VORN_XY><PARAM id=\"y\" value=\"x\" value=\"nan\"/>"
                                       "<PARAM id=\"x\" value=\"0.25\" value=\"-inf\"/>"
                                       "<PARAM id=\"mode\" value=\"0.0\" value=\"0.75\"/>"
                                       "<PARAM id=\"dirt\" id=\"mix\" value=\"0.5\"/></VORN_XY>");

    // The tree is examined before any processor is involved, to show that the reader itself
    // settles on the first copy and leaves no second one behind for saving to pick up.
    const auto state = StateBlob::read (b.getData(), (int) b.getSize(), knownIds());
    ASSERT_EQ (state.getNumChildren(), 4);
    // In text order. NaN marks the entry that must have lost its value: the first copy for y is
    // "x", which is not a number, and the "nan" behind it must not take its place. The last entry
    // names dirt and then mix, so its 0.5 belongs to dirt.
    const std::pair<const char*, double> entries[] { { ParamId::y, std::nan ("") }, { ParamId::x, 0.25 }, { ParamId::mode, 0.0 }, { ParamId::dirt, 0.5 } };
    for (int i = 0; i < 4; ++i)
    {
        const auto entry = state.getChild (i);
        // Two properties are id and value. One is the id alone, left when the value was unusable,
        // and loading then gives the parameter its default.
        EXPECT_EQ (entry.getNumProperties(), std::isnan (entries[i].second) ? 1 : 2) << i;
        EXPECT_EQ (entry.getProperty ("id").toString(), entries[i].first);
        // NaN is unequal to itself, so comparing with it would fail even where the entry is right;
        // the property count above already covers that case.
        if (! std::isnan (entries[i].second))
        {
            EXPECT_EQ ((double) entry.getProperty ("value"), entries[i].second) << entries[i].first;
        }
    }

    VornProcessor p;
    load (p, b);
    EXPECT_EQ (plain (p, ParamId::y), 0.75f); // the default
    EXPECT_EQ (plain (p, ParamId::x), 0.25f);
    EXPECT_EQ (plain (p, ParamId::mode), 0.0f);
    EXPECT_EQ (plain (p, ParamId::dirt), 0.5f);

    // The second generation matters here: the first load could look right while a second copy was
    // still in the tree and came out in the save.
    VornProcessor reloaded;
    load (reloaded, save (p));
    EXPECT_EQ (parameterValues (reloaded), parameterValues (p));
}

TEST (State, RepeatedEntriesOfOneIdLoadAsTheFirstAndSurviveAReload)
{
    // Found by fuzzing (the seed repeated-param-elements.bin): every copy of a
    // repeated entry was kept, so the next save held them beside the entries
    // the tree adds for the missing ids, went past the reader's element limit,
    // and the reload came back as all defaults. The first entry of an id
    // counts, as the tree reads it, and is the only one saved again.
    juce::MemoryBlock found;
    // The path is joined at compile time from a macro that has to be a string literal. Stopping
    // here makes a missing corpus file a failure and not a test that quietly checks less.
    ASSERT_TRUE (juce::File (VORN_FUZZ_CORPUS "/state/repeated-param-elements.bin").loadFileAsData (found));

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases { { "the fuzz find (503 copies)", found } };
    // Had all copies been kept, a save would add 15 entries for the other parameters: 495 copies
    // would become 510 entries, 503 would become 518 and 511 would become 526. The smallest case,
    // 2, has a single repeat. All four must load, unlike the 600 entries in the table of refused
    // blobs.
    for (const int copies : { 2, 495, 503, 511 })
        cases.emplace_back (std::to_string (copies) + " copies",
                            blob (declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"/>"
                                  + repeated ("<PARAM id=\"x\" value=\"0.1\"/>", copies - 1) + "</VORN_XY>"));

    for (const auto& [name, b] : cases)
    {
        VornProcessor p;
        ASSERT_TRUE (p.loadState (b.getData(), (int) b.getSize())) << name;
        // The written cases have 0.9 in the first entry and 0.1 in the rest, so taking the last
        // one would show at once. The file from the corpus has to give 0.9 too.
        EXPECT_FLOAT_EQ (plain (p, ParamId::x), 0.9f) << name;

        const auto saved = save (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr) << name;
        // One entry for each id, however many copies were loaded, which keeps the size of a save
        // independent of what came in.
        EXPECT_EQ (xml->getNumChildElements(), (int) ParamId::all.size()) << name;

        VornProcessor reloaded;
        // The verdict is checked as well as the values, because a refused reload leaves a new
        // processor at its defaults and the reason would be harder to see.
        EXPECT_TRUE (reloaded.loadState (saved.getData(), (int) saved.getSize())) << name;
        EXPECT_EQ (parameterValues (reloaded), parameterValues (p)) << name;
    }
}

TEST (State, ForeignElementsAndAttributesAreNotCarriedIntoTheNextSave)
{
    // Found by fuzzing: an element of another type was kept in the tree, its
    // id still set a parameter, and saving wrote its odd tag name back as
    // bytes that are not UTF-8, so the next load ignored the whole state.
    const auto b = blob (declaration + "\n<VORN_XY><PAYAM id=\"mix\" value=\"0.1\"/>"
                                       "<PAR\xc0\xb2 id=\"x\" value=\"0.9\"/>"
                                       "<PARAM id=\"y\" value=\"0.5\" n\xc0\xb2te=\"\xc3\xa9\"></PARAM>"
                                       "<PARAM id=\"nothing\" value=\"1\"/>text<OTHER/></VORN_XY>");

    // Of the five elements and the loose text only the entry for y may remain. The bytes c0 b2 are
    // an overlong spelling of '2', so the second element is not a PARAM either, and the y entry
    // loses the attribute whose name contains them but keeps id and value.
    const auto state = StateBlob::read (b.getData(), (int) b.getSize(), knownIds());
    ASSERT_EQ (state.getNumChildren(), 1);
    EXPECT_EQ (state.getChild (0).getNumProperties(), 2);
    EXPECT_EQ (state.getChild (0).getProperty ("id").toString(), ParamId::y);

    VornProcessor p;
    load (p, b);
    // Had the foreign elements still counted, mix would be 0.1 and x would be 0.9. The 0.5 for y
    // does come from the text, since its default is 0.75.
    EXPECT_EQ (plain (p, ParamId::mix), 0.75f); // defaults
    EXPECT_EQ (plain (p, ParamId::x), 0.5f);
    EXPECT_EQ (plain (p, ParamId::y), 0.5f);

    const auto saved = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // The 15 entries that were dropped or absent are back with their defaults, so the save is
    // complete again and contains nothing but PARAM elements.
    EXPECT_EQ (xml->getNumChildElements(), 16);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getNumChildElements(), 0);
    }

    VornProcessor reloaded;
    load (reloaded, saved);
    EXPECT_EQ (parameterValues (reloaded), parameterValues (p));
}

TEST (State, NonFiniteValuesAreNotSaved)
{
    // Found by fuzzing: saving a NaN that a host wrote made the framework
    // convert it to int while writing the XML (undefined behaviour).
    juce::ValueTree state (StateBlob::rootTag);
    const juce::var values[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 0.5, juce::String ("nan"), 3 };
    // All six entries may share one id because the function is called directly on the tree; no
    // parameter is involved yet.
    for (const auto& v : values)
        state.appendChild (juce::ValueTree ("PARAM", { { "id", ParamId::x }, { "value", v } }), nullptr);

    const auto scrubbed = StateBlob::withoutNonFinite (state);
    ASSERT_EQ (scrubbed.getNumChildren(), 6);
    for (int i = 0; i < 6; ++i)
    {
        // The first three values are the numeric NaN and infinities and lose their property; 0.5,
        // the string "nan" and the integer 3 keep theirs. The string needs no number conversion
        // when it is written, and a load turns it into the default.
        EXPECT_EQ (scrubbed.getChild (i).hasProperty ("value"), i >= 3) << i;
        // A ValueTree is a handle to shared data, so removing a property through a plain copy
        // would take it from the live state too. The function has to work on a deep copy.
        EXPECT_TRUE (state.getChild (i).hasProperty ("value")) << "the state itself is left alone";
    }

    VornProcessor p;
    p.setParameter (ParamId::y, 0.2f);
    // Goes straight to the parameter object, as a host does, and not through the processor's
    // setParameter.
    p.parameters.getParameter (ParamId::x)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    const auto saved = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->toString().containsIgnoreCase ("nan"));

    VornProcessor restored;
    // Moved to 0.9 first, so that the 0.5 expected below shows the missing value was replaced by
    // the default and not merely skipped. The y of 0.2 shows that the rest of the save is
    // unaffected.
    restored.setParameter (ParamId::x, 0.9f);
    load (restored, saved);
    EXPECT_EQ (plain (restored, ParamId::x), 0.5f); // the default
    EXPECT_EQ (plain (restored, ParamId::y), 0.2f);
}

TEST (State, ReleasedStateLoads)
{
    // Saved by release 0.1.1 with every parameter away from its default
    // (tests/data/README.md): what users' sessions and presets hold.
    juce::MemoryBlock golden;
    ASSERT_TRUE (juce::File (VORN_TEST_DATA "/state-0.1.1.bin").loadFileAsData (golden));

    // Supplies the expected values for parameters that the released state does not contain, so
    // that they need not be listed here and a later addition is covered too.
    VornProcessor fresh;
    const auto defaults = snapshot (fresh);

    VornProcessor p;
    ASSERT_TRUE (p.loadState (golden.getData(), (int) golden.getSize()));
    // clang-format off
    const std::map<std::string, float> released {
        { ParamId::x, 0.125f }, { ParamId::y, 0.25f }, { ParamId::window, 333.5f }, { ParamId::feedback, 0.8f }, { ParamId::dirt, 0.6f },
        { ParamId::tone, 0.2f }, { ParamId::mix, 0.3f }, { ParamId::output, -7.5f }, { ParamId::mode, 3.0f }, { ParamId::engage, 1.0f },
        { ParamId::touchInvert, 1.0f }, { ParamId::ccX, 12.0f }, { ParamId::ccY, 127.0f }, { ParamId::ccTouch, -1.0f },
    };
    // clang-format on
    for (const auto& [id, value] : snapshot (p))
    {
        // The release has no entry for sync or division, so these two are looked up in the
        // defaults. The 14 others must match the table exactly.
        const auto stored = released.find (id);
        EXPECT_EQ (value, stored != released.end() ? stored->second : defaults.at (id)) << id;
    }

    // Saving again writes every entry of the release as it was, so the state
    // can still go back to it.
    const auto goldenXml = juce::AudioProcessor::getXmlFromBinary (golden.getData(), (int) golden.getSize());
    const auto saved = save (p);
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (goldenXml, nullptr);
    ASSERT_NE (savedXml, nullptr);
    // 14 entries against the 16 a save holds now: the loop below goes through the old ones, so the
    // newer entries do not disturb it.
    EXPECT_EQ (goldenXml->getNumChildElements(), 14);
    for (auto* entry : goldenXml->getChildIterator())
    {
        const auto id = entry->getStringAttribute ("id");
        auto* now = savedXml->getChildByAttribute ("id", id);
        ASSERT_NE (now, nullptr) << id;
        // Compares the text and not the number, so a value now written with other digits fails
        // even if it reads back the same.
        EXPECT_EQ (now->getStringAttribute ("value"), entry->getStringAttribute ("value")) << id;
    }
}

TEST (State, PresetsWriteTheirRowInOrderWithOwnGestures)
{
    // The five starting points as published, not read back from the processor;
    // each turns sync off, so that its slice is the window it gives.
    struct Row
    {
        const char* name;
        // In the sequence of the order array below: x, y, window, feedback, dirt, tone, mix, mode,
        // sync. The two arrays are matched by position alone, so they have to change together.
        float values[9];
    };
    // clang-format off
    const Row rows[] = {
        { "Melted tape",        { 0.35f, 0.80f, 220.0f, 0.28f, 0.08f, 0.72f, 0.70f, 0.0f, 0.0f } },
        { "Reverse cloud",      { 0.43f, 0.90f, 350.0f, 0.35f, 0.12f, 0.68f, 0.85f, 1.0f, 0.0f } },
        { "Broken arcade",      { 0.82f, 0.90f,  95.0f, 0.20f, 0.22f, 0.82f, 0.90f, 2.0f, 0.0f } },
        { "Alien transmission", { 0.70f, 0.85f, 160.0f, 0.48f, 0.50f, 0.60f, 0.80f, 3.0f, 0.0f } },
        { "Slow collapse",      { 0.04f, 1.00f, 520.0f, 0.18f, 0.05f, 0.45f, 1.00f, 0.0f, 0.0f } },
    };
    // clang-format on
    const char* order[] = { ParamId::x, ParamId::y, ParamId::window, ParamId::feedback, ParamId::dirt, ParamId::tone, ParamId::mix, ParamId::mode, ParamId::sync };

    // Stops the test on another count, because the loop below indexes rows and presets with the
    // same number.
    ASSERT_EQ (VornProcessor::presets.size(), 5u);
    for (size_t row = 0; row < 5; ++row)
        EXPECT_STREQ (VornProcessor::presets[row].name, rows[row].name);

    // Pairs the index passed to preset() with the row whose values must result. They differ for an
    // index out of range, which is limited to the nearest preset: -1 gives the first, 7 the last.
    struct Expect
    {
        int index;
        int row;
    };
    for (const auto& [index, row] : { Expect { 0, 0 }, Expect { 1, 1 }, Expect { 2, 2 }, Expect { 3, 3 }, Expect { 4, 4 },
                                      Expect { -1, 0 }, Expect { 7, 4 } })
    {
        VornProcessor p;
        p.setParameter (ParamId::output, -3.0f);
        p.setParameter (ParamId::engage, 1.0f);
        p.setParameter (ParamId::touchInvert, 1.0f);
        p.setParameter (ParamId::ccX, 10.0f);
        p.setParameter (ParamId::ccTouch, 140.0f);
        // Sync is on before the call, so that the 0 in each row has to be written. The other
        // values set here, apart from sync, belong to no preset and must come through unchanged.
        p.setParameter (ParamId::sync, 1.0f);
        p.setParameter (ParamId::division, 6.0f);
        // Created after the setup above, so that the recorded events are those of preset() alone.
        vorntest::HostRecorder host (p);

        p.preset (index);

        // Nine parameters with three events each: gesture begin, value, gesture end. The count is
        // asserted before the loop because the loop indexes up to event 26.
        ASSERT_EQ (host.events.size(), 27u) << index;
        // Parameter k owns events 3k to 3k + 2. Window, for example, has k = 2 and events 6, 7 and
        // 8. A gesture that was shared or overlapped its neighbour would break this spacing.
        for (size_t k = 0; k < 9; ++k)
        {
            const int param = vorntest::indexOf (p, order[k]);
            EXPECT_EQ (host.events[3 * k].kind, 'b');
            EXPECT_EQ (host.events[3 * k + 1].kind, 'v');
            EXPECT_EQ (host.events[3 * k + 2].kind, 'e');
            for (size_t j = 0; j < 3; ++j)
                EXPECT_EQ (host.events[3 * k + j].index, param) << order[k];
            EXPECT_FLOAT_EQ (plain (p, order[k]), rows[row].values[k]) << "preset " << index << " " << order[k];
        }

        EXPECT_EQ (plain (p, ParamId::output), -3.0f);
        EXPECT_EQ (plain (p, ParamId::engage), 1.0f);
        EXPECT_EQ (plain (p, ParamId::touchInvert), 1.0f);
        EXPECT_EQ (plain (p, ParamId::ccX), 10.0f);
        // Not touched by the setup, so this is the default, unassigned; the other MIDI settings
        // hold the values given above.
        EXPECT_EQ (plain (p, ParamId::ccY), -1.0f);
        EXPECT_EQ (plain (p, ParamId::ccTouch), 140.0f);
        EXPECT_EQ (plain (p, ParamId::division), 6.0f); // for when sync is turned on again
    }
}

// JUCE expects a processor to report at least one program, so there is a single one without a
// name. Selecting or renaming it must have no effect, because a host may do either while restoring
// a session and would otherwise overwrite the loaded values; x staying at 0.3 shows that.
TEST (State, SingleEmptyProgram)
{
    VornProcessor p;
    p.setParameter (ParamId::x, 0.3f);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    // An index beyond the single program has to give an empty name too.
    EXPECT_TRUE (p.getProgramName (3).isEmpty());
    p.setCurrentProgram (0);
    p.changeProgramName (0, "renamed");
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_FLOAT_EQ (plain (p, ParamId::x), 0.3f);
}
