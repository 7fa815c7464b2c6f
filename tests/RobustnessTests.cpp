// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Call orders and inputs that real hosts produce, through the processor's own
// calls: processing before preparing, sample-rate changes, block sizes other
// than the prepared one, empty buffers, mono, and samples or parameter values
// that are not finite numbers.

#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

float sine (long long n, double rate) { return 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) n / rate); }

/** Feeds a continuous sine in blocks of the given sizes and records every
    output sample of both channels, checking each one on the way. */
struct Runner
{
    Runner (VornProcessor& p, double sampleRate) : processor (p), rate (sampleRate) {}

    VornProcessor& processor;
    double rate;
    long long position = 0;
    std::vector<float> left, right;

    void block (int channels, int samples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int i = 0; i < samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, sine (position + i, rate));
        position += samples;

        processor.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());

        for (int i = 0; i < samples; ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                const float v = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f) << "sample " << i << " channel " << ch << ": " << v;
            }
            left.push_back (buffer.getSample (0, i));
            right.push_back (buffer.getSample (channels > 1 ? 1 : 0, i));
        }
    }

    void run (int channels, int blockSize, int total)
    {
        for (int done = 0; done < total; done += blockSize)
            block (channels, std::min (blockSize, total - done));
    }
};

/** A setting where the wet signal is loud, so a fault in the warp path shows. */
void engageWet (VornProcessor& p, int presetIndex = 2)
{
    p.preset (presetIndex);
    p.setParameter ("engage", 1.0f);
    p.setParameter ("feedback", 0.88f);
}

double rms (const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, v.size() - from));
}

/** With the gate closed at 0 dB the output is the dry input exactly, once the
    gate's smoothing has died away: the sign that the processor works normally. */
void expectDryAfterSettling (VornProcessor& p, double rate, int channels = 2)
{
    p.setParameter ("engage", 0.0f);
    p.setParameter ("output", 0.0f);
    Runner r { p, rate };
    r.run (channels, 256, (int) (0.3 * rate));
    const auto n = r.left.size();
    for (size_t i = n - 256; i < n; ++i)
        ASSERT_NEAR (r.left[i], sine ((long long) i, rate), 1.0e-4f) << "sample " << i;
}
} // namespace

TEST (Robustness, ProcessingBeforePrepareIsHarmless)
{
    VornProcessor p;
    engageWet (p);
    p.setParameter ("ccX", 20);

    Runner r { p, 48000.0 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 5);
    r.block (2, 512, midi);

    // Nothing recorded yet: the dry signal passes, and MIDI is still applied.
    for (size_t i = 0; i < r.left.size(); ++i)
        ASSERT_TRUE (r.left[i] == sine ((long long) i, 48000.0) && r.right[i] == r.left[i]) << "sample " << i;
    EXPECT_EQ (p.parameters.getRawParameterValue ("x")->load(), 1.0f);

    p.prepareToPlay (48000.0, 512);
    Runner after { p, 48000.0 };
    after.run (2, 512, 24000);
    EXPECT_GT (rms (after.left, 4800), 0.01);
    expectDryAfterSettling (p, 48000.0);
}

TEST (Robustness, SampleRateChangesUpAndDownRestartTheHistory)
{
    VornProcessor p;
    engageWet (p);

    for (double rate : { 8000.0, 44100.0, 96000.0, 384000.0, 96000.0, 44100.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.engine.historySize, (int) std::ceil (5.0 * rate) + 8);
        EXPECT_EQ (p.engine.filled, 0);

        Runner r { p, rate };
        r.run (2, 512, (int) (0.25 * rate));
        if (HasFatalFailure())
            return;
        EXPECT_GT (rms (r.left, r.left.size() / 2), 0.01);
    }

    expectDryAfterSettling (p, 8000.0);
}

TEST (Robustness, BlockSizeDoesNotChangeTheSound)
{
    // Every frame is processed on its own, so with no control changes the
    // output must be the same sample for sample however the host slices it.
    const double rate = 48000.0;
    const int total = 3 * 8192;

    auto render = [&] (int blockSize)
    {
        VornProcessor p;
        engageWet (p);
        p.prepareToPlay (rate, 512);
        Runner r { p, rate };
        r.run (2, blockSize, total);
        return r.left;
    };

    const auto reference = render (512);
    EXPECT_GT (rms (reference, 4096), 0.01);

    for (int blockSize : { 1, 3, 64, 4096, 8192 })
    {
        SCOPED_TRACE (blockSize);
        const auto out = render (blockSize);
        ASSERT_EQ (out.size(), reference.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << "sample " << i;
    }
}

TEST (Robustness, EmptyBuffersDropTheirMidiAndKeepTheProcessorWorking)
{
    VornProcessor p;
    p.prepareToPlay (48000.0, 512);
    Runner loud { p, 48000.0 };
    loud.run (2, 512, 512);
    const float inputMeter = p.inputLevel.load();
    ASSERT_GT (inputMeter, 0.4f);

    p.learnTarget.store (LearnTarget::x);
    auto learnMessage = []
    {
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::controllerEvent (1, 30, 64), 0);
        return m;
    };

    // No channels: MIDI is discarded unread and the meters stay.
    {
        juce::AudioBuffer<float> none (0, 512);
        auto midi = learnMessage();
        p.processBlock (none, midi);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p.learnTarget.load(), LearnTarget::x);
        EXPECT_EQ (p.lastCcNumber.load(), -1);
        EXPECT_EQ (p.inputLevel.load(), inputMeter);
    }

    // Channels but no samples: the message sits at the block length, so it is
    // dropped too; the meters decay once.
    {
        juce::AudioBuffer<float> empty (2, 0);
        auto midi = learnMessage();
        p.processBlock (empty, midi);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p.learnTarget.load(), LearnTarget::x);
        EXPECT_EQ (p.inputLevel.load(), inputMeter * 0.85f);
    }

    expectDryAfterSettling (p, 48000.0);
}

TEST (Robustness, MonoSoundsLikeTheLeftOfStereo)
{
    const double rate = 44100.0;

    auto render = [&] (const juce::AudioChannelSet& set)
    {
        VornProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (p.setBusesLayout (layout));
        engageWet (p, 3);
        p.prepareToPlay (rate, 512);
        Runner r { p, rate };
        r.run (set.size(), 512, 22050);
        return r.left;
    };

    const auto mono = render (juce::AudioChannelSet::mono());
    const auto stereo = render (juce::AudioChannelSet::stereo());
    EXPECT_GT (rms (mono, 4096), 0.01);
    EXPECT_EQ (mono, stereo);
}

TEST (Robustness, NonFiniteParameterValuesFromTheHostDoNotPoisonTheEngine)
{
    // A host can hand setValue any float. The parameter objects keep a NaN as
    // it is, so it must stop before the engine's smoothing, which would carry
    // it forever and leave the processor broken until the next prepare.
    const double rate = 48000.0;

    for (const char* id : { "x", "y", "window", "feedback", "dirt", "tone", "mix", "output", "mode", "engage",
                            "touchInvert", "ccX", "ccY", "ccTouch" })
        for (float bad : { notANumber, infinity, -infinity })
        {
            SCOPED_TRACE (testing::Message() << id << " = " << bad);
            VornProcessor p;
            p.prepareToPlay (rate, 512);
            p.setParameter ("ccX", 20);
            p.setParameter ("ccTouch", 188);
            p.setParameter ("engage", 1.0f);
            p.parameters.getParameter (id)->setValueNotifyingHost (bad);

            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 64), 10);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 20);
            Runner r { p, rate };
            r.block (2, 512, midi);
            r.run (2, 512, 4096);
            if (HasFatalFailure())
                return;

            for (auto* param : p.getParameters())
                param->setValueNotifyingHost (param->getDefaultValue());
            expectDryAfterSettling (p, rate);

            // The warp path works again: with the gate open the output is
            // more than the dry share of the input.
            p.setParameter ("engage", 1.0f);
            Runner wet { p, rate };
            wet.run (2, 512, 24000);
            float difference = 0.0f;
            for (size_t i = wet.left.size() - 512; i < wet.left.size(); ++i)
                difference = std::max (difference, std::abs (wet.left[i] - (1.0f - 0.75f * 0.75f) * sine ((long long) i, rate)));
            EXPECT_GT (difference, 0.01f);
        }
}

namespace
{
juce::MemoryBlock blobWithText (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

std::vector<float> parameterValues (VornProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}
} // namespace

TEST (Robustness, StateTextThatIsNotUtf8IsIgnored)
{
    // Found by fuzzing: the framework's XML reader skips a malformed sequence
    // by its lead byte and read past the end of the text (AddressSanitizer
    // heap-buffer-overflow in XmlDocument::readChildElements).
    const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string broken[] {
        "<VORN_XY>x\xfe",
        xmlDeclaration + "<VORN_XY>\xff",
        xmlDeclaration + "<VORN_XY><PARAM id=\"x\" value=\"1\"/>\xf0\x9f",  // cut multibyte sequence
        xmlDeclaration + "<VORN_XY><PARAM id=\"x\" value=\"1\"/>\x80</VORN_XY>", // stray continuation byte
        xmlDeclaration + "<VORN_XY><PARAM id=\"x\" val\xff\xff\xff\xffue=\"1\"/></VORN_XY>",
    };

    for (const auto& text : broken)
    {
        SCOPED_TRACE (testing::PrintToString (text));
        VornProcessor p;
        p.setParameter ("x", 0.25f);
        p.setParameter ("ccX", 3);
        const auto before = parameterValues (p);
        const auto blob = blobWithText (text);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (parameterValues (p), before);
    }

    // Well-formed UTF-8 beyond ASCII still loads.
    VornProcessor p;
    const auto blob = blobWithText (xmlDeclaration + "<VORN_XY><PARAM id=\"x\" value=\"0.875\" note=\"\xc3\xa9t\xc3\xa9 \xe2\x86\x92\"/></VORN_XY>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue ("x")->load(), 0.875f);
}

TEST (Robustness, StateWithAProcessingInstructionInsideIsIgnored)
{
    // Found by fuzzing: the framework's XML reader loops for ever on a
    // processing instruction followed by text inside an element (it rolls
    // back to before the instruction to read the text). Without the check this
    // test never ends.
    const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (const std::string& text : { std::string ("<VORN_XY><?a?>x</VORN_XY>"),
                                     xmlDeclaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"/><?pi?> text</VORN_XY>",
                                     xmlDeclaration + "<?other?><VORN_XY><PARAM id=\"x\" value=\"0.9\"/></VORN_XY>" })
    {
        SCOPED_TRACE (text);
        VornProcessor p;
        const auto blob = blobWithText (text);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p.parameters.getRawParameterValue ("x")->load(), 0.5f);
    }

    // The declaration itself, as every saved blob has it, is fine.
    VornProcessor p;
    const auto blob = blobWithText ("  " + xmlDeclaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"/></VORN_XY>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue ("x")->load(), 0.9f);
}

namespace
{
std::string repeated (const std::string& piece, int times)
{
    std::string s;
    s.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

std::string nested (int levels) { return "<VORN_XY>" + repeated ("<a>", levels) + repeated ("</a>", levels) + "</VORN_XY>"; }
} // namespace

TEST (Robustness, HostileStateTextChangesNothing)
{
    // Each blob is refused before the framework's XML reader sees it: every
    // parameter stays as it was, and the load returns at once.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string param = "<PARAM id=\"x\" value=\"0.9\"/>";

    std::string manyAttributes = "<VORN_XY><PARAM id=\"x\" value=\"0.9\"";
    for (int i = 0; i < 40; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";
    manyAttributes += "/></VORN_XY>";

    const struct
    {
        const char* why;
        std::string text;
    } cases[] {
        { "5,000 nested levels (35 KB): the reader recurses per level; it overflowed the stack under ASan",
          declaration + nested (5000) },
        { "30,000 nested levels (210 KB): it overflowed the stack in every build",
          declaration + nested (30000) },
        { "20,000 levels opened and never closed", declaration + "<VORN_XY>" + repeated ("<a>", 20000) },
        { "an element inside a PARAM: one level deeper than a state has",
          declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"><INNER/></PARAM></VORN_XY>" },
        { "nesting spelled in overlong UTF-8, which the reader takes for '<' and '>'",
          declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\">\xc0\xbcINNER/\xc0\xbe</PARAM></VORN_XY>" },
        { "an entity declared in a document type, which the reader expands into elements",
          "<!DOCTYPE VORN_XY [<!ENTITY e \"<PARAM id='x' value='0.9'/>\">]><VORN_XY>&e;</VORN_XY>" },
        { "cut right after the root element's name: the reader took it for an empty state and reset every parameter",
          declaration + "<VORN_XY" },
        { "cut after the root element's name and a space", declaration + "<VORN_XY " },
        { "cut after the root element's start tag", declaration + "<VORN_XY>" },
        { "cut before the root element's end tag", declaration + "<VORN_XY>" + param },
        { "cut inside an attribute", declaration + "<VORN_XY><PARAM id=\"x\" value=\"0." },
        { "end tags crossed", declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"></VORN_XY></PARAM>" },
        { "more after the root element", declaration + "<VORN_XY>" + param + "</VORN_XY><VORN_XY/>" },
        { "more elements than a state can have", declaration + "<VORN_XY>" + repeated (param, 600) + "</VORN_XY>" },
        { "more attributes on one element than a state needs (the tree's cost grows with their square)",
          declaration + manyAttributes },
        { "text beyond the size bound",
          declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\" note=\"" + repeated ("n", 70000) + "\"/></VORN_XY>" },
        { "a character reference beyond Unicode, which makes a string that is not UTF-8",
          declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\" note=\"&#x110000;\"/></VORN_XY>" },
        { "a reference to character 0", declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9&#0;\"/></VORN_XY>" },
        { "an entity nothing declares", declaration + "<VORN_XY><PARAM id=\"x\" value=\"&nine;\"/></VORN_XY>" },
        { "character data, which the state never has", declaration + "<VORN_XY><![CDATA[" + param + "]]></VORN_XY>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        VornProcessor p;
        p.setParameter ("x", 0.25f);
        p.setParameter ("mix", 0.1f);
        p.setParameter ("ccX", 3);
        const auto before = parameterValues (p);
        const auto blob = blobWithText (c.text);
        EXPECT_FALSE (p.loadState (blob.getData(), (int) blob.getSize()));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (parameterValues (p), before);
    }
}

TEST (Robustness, PlainStateTextInOtherShapesStillLoads)
{
    // What a person editing a saved state by hand, or another writer, may
    // produce, and the reader reads correctly.
    VornProcessor source;
    source.preset (3);
    source.setParameter ("ccY", 12);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    {
        SCOPED_TRACE ("indented over many lines");
        VornProcessor p;
        const auto blob = blobWithText (xml->toString().toStdString());
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (parameterValues (p), parameterValues (source));
    }

    const struct
    {
        const char* why;
        std::string text;
    } cases[] {
        { "comments", "<!-- by hand --><VORN_XY><!-- x -->\n  <PARAM id=\"x\" value=\"0.9\"/></VORN_XY>\n<!-- end -->" },
        { "character references and single quotes", "<VORN_XY><PARAM id='x' value='&#x30;&#46;9' note=\"&lt;&amp;&quot;&apos;&gt;\"/></VORN_XY>" },
        { "spaces around the equals sign and before the end", "<VORN_XY ><PARAM id = \"x\"\tvalue=\"0.9\" /></VORN_XY >" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        VornProcessor p;
        const auto blob = blobWithText (c.text);
        EXPECT_TRUE (p.loadState (blob.getData(), (int) blob.getSize()));
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("x")->load(), 0.9f);
    }
}

TEST (Robustness, RepeatedAttributesLoadAsTheFirstCopyAndSaveTheSame)
{
    // Found by fuzzing: the value tree keeps every copy of a repeated
    // attribute, reads the first and writes the last. Removing a bad first
    // "value" uncovered a "nan" behind it, and a state reloaded from a save
    // differed from the one loaded ("mode" 0 loaded, 1 saved). The first copy
    // counts, as for every reader of the tree.
    const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    VornProcessor p;
    const auto blob = blobWithText (xmlDeclaration + "<VORN_XY><PARAM id=\"y\" value=\"x\" value=\"nan\"/>"
                                                     "<PARAM id=\"x\" value=\"0.25\" value=\"-inf\"/>"
                                                     "<PARAM id=\"mode\" value=\"0.0\" value=\"0.75\"/>"
                                                     "<PARAM id=\"dirt\" id=\"mix\" value=\"0.5\"/></VORN_XY>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue ("y")->load(), 0.75f); // the default
    EXPECT_EQ (p.parameters.getRawParameterValue ("x")->load(), 0.25f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("mode")->load(), 0.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("dirt")->load(), 0.5f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    VornProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (parameterValues (reloaded), parameterValues (p));
}

TEST (Robustness, ForeignElementsAndAttributesAreNotCarriedIntoTheNextSave)
{
    // Found by fuzzing: an element of another type was kept in the tree, its
    // id still set a parameter, and saving wrote its odd tag name back as
    // bytes that are not UTF-8, so the next load ignored the whole state.
    const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    VornProcessor p;
    const auto blob = blobWithText (xmlDeclaration + "<VORN_XY><PAYAM id=\"mix\" value=\"0.1\"/>"
                                                     "<PAR\xc0\xb2 id=\"x\" value=\"0.9\"/>"
                                                     "<PARAM id=\"y\" value=\"0.5\" n\xc0\xb2te=\"\xc3\xa9\"></PARAM>"
                                                     "<PARAM id=\"nothing\" value=\"1\"/>text<OTHER/></VORN_XY>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue ("mix")->load(), 0.75f); // defaults
    EXPECT_EQ (p.parameters.getRawParameterValue ("x")->load(), 0.5f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("y")->load(), 0.5f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 16);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getNumChildElements(), 0);
    }

    VornProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (parameterValues (reloaded), parameterValues (p));
}

TEST (Robustness, NumbersInAStateAreReadWithoutOverflow)
{
    // Found by fuzzing: "0.E1800000071525574" made the framework's number
    // reader overflow an int (undefined behaviour). Values are now read with
    // the standard library; those beyond a float count as not finite.
    const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const struct
    {
        const char* text;
        float expected;
    } cases[] {
        { "0.E1800000071525574", 0.0f },  // zero, whatever the exponent
        { "1E1800000071525574", 0.25f },  // out of range: the default
        { "1e-1800000071525574", 0.25f }, // out of range too
        { "+0.5", 0.5f },
        { " 0.125 ", 0.125f },
        { "5e-1", 0.5f },
        { "1e39", 0.25f },   // finite as a double, not as a float
        { "0x1p-2", 0.25f }, // not a decimal number
        { "1,5", 0.25f },
        { ".", 0.25f },
        { "-", 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        VornProcessor p;
        p.setParameter ("feedback", 0.8f);
        const auto blob = blobWithText (xmlDeclaration + "<VORN_XY><PARAM id=\"feedback\" value=\"" + c.text + "\"/></VORN_XY>");
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("feedback")->load(), std::min (c.expected, 0.88f));
    }
}

TEST (Robustness, NonFiniteParameterValueIsNotSaved)
{
    // Found by fuzzing: saving a NaN that a host wrote made the framework
    // convert it to int while writing the XML (undefined behaviour).
    VornProcessor p;
    p.setParameter ("y", 0.2f);
    p.parameters.getParameter ("x")->setValueNotifyingHost (notANumber);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->toString().containsIgnoreCase ("nan"));

    VornProcessor restored;
    restored.setParameter ("x", 0.9f);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.parameters.getRawParameterValue ("x")->load(), 0.5f); // the default
    EXPECT_EQ (restored.parameters.getRawParameterValue ("y")->load(), 0.2f);
}

TEST (Robustness, NonFiniteInputIsSilenceAndOrdinaryAudioRecovers)
{
    const double rate = 48000.0;

    // Reference: the same run with silence where the bad samples were.
    auto render = [&] (float bad, bool whole)
    {
        VornProcessor p;
        engageWet (p);
        p.prepareToPlay (rate, 512);
        Runner r { p, rate };
        r.run (2, 512, 4096);

        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, whole || i % 7 == 0 ? bad : 0.0f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            EXPECT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::abs (buffer.getSample (0, i)) <= 4.0f);
            r.left.push_back (buffer.getSample (0, i));
        }
        EXPECT_TRUE (std::isfinite (p.inputLevel.load()));
        EXPECT_TRUE (std::isfinite (p.outputLevel.load()));

        r.run (2, 512, 24000);
        for (float h : p.engine.history)
            EXPECT_TRUE (std::isfinite (h));
        expectDryAfterSettling (p, rate);
        return r.left;
    };

    const auto reference = render (0.0f, true);

    for (float bad : { notANumber, infinity, -infinity })
        for (bool whole : { true, false })
        {
            SCOPED_TRACE (testing::Message() << bad << (whole ? " whole block" : " sprinkled"));
            EXPECT_EQ (render (bad, whole), reference);
        }

    // Huge finite values are limited rather than silenced; they must not stick.
    for (float bad : { 1.0e30f, -3.0e38f, 1.0e-42f })
    {
        SCOPED_TRACE (bad);
        render (bad, true);
    }
}
