// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Writes the seed corpora: state blobs saved by the real processor in the
// situations users meet (defaults, each preset, mappings, a latched gate) plus
// damaged and foreign ones, and command streams for the processBlock target
// that learn, play and break things. Usage: vorn_fuzz_seeds <corpus dir>

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Output folders shared by the helpers below. main sets both before the first save: the state
// helpers write into stateDir, Stream::save into processDir.
juce::File stateDir, processDir;

// Replaces the file's whole content, so a second run refreshes the corpus instead of appending to
// it.
void write (const juce::File& file, const void* data, size_t size)
{
    file.replaceWithData (data, size);
    std::printf ("%s (%d bytes)\n", file.getFullPathName().toRawUTF8(), (int) size);
}

void saveState (const char* name, VornProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    write (stateDir.getChildFile (name), block.getData(), block.getSize());
}

// Parses and re-serialises the text, so it can carry odd values and names but only well-formed
// XML; broken text has to go through saveText.
void saveXml (const char* name, const juce::String& text)
{
    juce::MemoryBlock block;
    // parseXML gives null for text it cannot parse, and the block then stays empty.
    if (auto xml = juce::parseXML (text))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    write (stateDir.getChildFile (name), block.getData(), block.getSize());
}

// A blob around any text, well-formed or not, as copyXmlToBinary frames it.
void saveText (const char* name, const std::string& text)
{
    juce::MemoryBlock block;
    {
        // The inner scope matters: the stream's destructor trims the block to the bytes written,
        // so the block must not be read before the stream is gone.
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        // The length counts the text alone, not the two leading integers or the closing zero: 10
        // characters give 4 + 4 + 10 + 1 = 19 bytes.
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
    }
    write (stateDir.getChildFile (name), block.getData(), block.getSize());
}

std::string repeated (const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Builds a command stream for ProcessFuzzer.cpp (its header describes the format).
struct Stream
{
    std::vector<std::uint8_t> bytes;

    // The fuzzer reads one rate byte before its first command, so the constructor writes it and no
    // stream can lack it. Choice 0 is 8000 Hz.
    explicit Stream (int sampleRateChoice = 0) { u8 (sampleRateChoice); }

    // Keeps the low eight bits and returns the stream, so that commands can be chained.
    Stream& u8 (int v)
    {
        bytes.push_back ((std::uint8_t) v);
        return *this;
    }
    // Low byte first, as Reader::u16 reads it: 256 becomes 0x00, 0x01.
    Stream& u16 (int v) { return u8 (v & 0xff).u8 ((v >> 8) & 0xff); }
    Stream& u32 (std::uint32_t v) { return u16 ((int) (v & 0xffff)).u16 ((int) (v >> 16)); }
    // Copies the bit pattern instead of converting the value, so NaN and infinities reach
    // Reader::anyFloat unchanged.
    Stream& f32 (float f)
    {
        std::uint32_t b;
        std::memcpy (&b, &f, 4);
        return u32 (b);
    }

    // The leading byte in these helpers is the fuzzer's op code and must match its switch. The
    // value goes to setValueNotifyingHost, so 0 to 1 spans the parameter's range.
    Stream& param (int index, float normalised) { return u8 (0).u8 (index).f32 (normalised); }
    Stream& learn (int target) { return u8 (1).u8 (target); }
    // The fuzzer reads the index as a signed byte, so 255 would arrive as -1.
    Stream& preset (int index) { return u8 (3).u8 (index); }
    Stream& clear() { return u8 (4); }
    Stream& state() { return u8 (5); }
    Stream& prepare (int rate) { return u8 (6).u8 (rate); }

    struct Event
    {
        int position;
        std::vector<int> bytes;
    };
    // The field order is fixed by the fuzzer, which wraps what it reads: samples modulo 2049,
    // channels modulo 3, events modulo 32. Stay below those limits to get the block you wrote.
    Stream& block (int samples, int channels, int signal, std::vector<Event> events)
    {
        u8 (2).u16 (samples).u8 (channels).u8 (signal).u8 ((int) events.size());
        for (auto& e : events)
        {
            // Positions wrap at samples + 8 and lengths at 8. An event of 8 bytes would be read as
            // empty and its bytes taken for what follows, so keep events to 7 bytes or fewer.
            u16 (e.position).u8 ((int) e.bytes.size());
            for (int b : e.bytes)
                u8 (b);
        }
        return *this;
    }

    void save (const char* name) { write (processDir.getChildFile (name), bytes.data(), bytes.size()); }
};

// Parameter indices in the order the processor declares them.
enum
{
    // The fuzzer uses these as positions in getParameters(), from 0 for px to 13 for pccTouch.
    // Reordering the processor's parameters without this list would leave the streams valid but
    // aimed at other parameters.
    px,
    py,
    pwindow,
    pfeedback,
    pdirt,
    ptone,
    pmix,
    poutput,
    pmode,
    pengage,
    pinvert,
    pccX,
    pccY,
    pccTouch
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }

    // Must outlive the processors below, because their parameter trees start timers that need the
    // message manager.
    juce::ScopedJuceInitialiser_GUI framework;
    // A relative argument is resolved against the working directory; an absolute path is taken as
    // it is.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    stateDir = root.getChildFile ("state");
    processDir = root.getChildFile ("process");
    stateDir.createDirectory();
    processDir.createDirectory();

    {
        VornProcessor p;
        saveState ("default.bin", p);
    }

    for (int i = 0; i < (int) VornProcessor::presets.size(); ++i)
    {
        // A fresh processor per preset, so nothing set by the previous one can leak into the saved
        // state.
        VornProcessor p;
        p.preset (i);
        saveState (("preset" + juce::String (i) + ".bin").toRawUTF8(), p);
    }

    {
        VornProcessor p;
        p.setParameter (ParamId::ccX, 74);
        p.setParameter (ParamId::ccY, 1);
        p.setParameter (ParamId::ccTouch, 64);
        p.setParameter (ParamId::touchInvert, 1);
        // An open gate together with an assigned ccTouch: after loading such a state, StateFuzzer
        // insists that engage is back at 0.
        p.setParameter (ParamId::engage, 1);
        p.setParameter (ParamId::mode, 3);
        saveState ("mapped-controllers.bin", p);
    }

    {
        VornProcessor p;
        // Notes are numbered after the 128 controllers, so note 60 is 188.
        p.setParameter (ParamId::ccTouch, 128 + 60);
        p.setParameter (ParamId::output, -24);
        saveState ("mapped-note.bin", p);
    }

    {
        VornProcessor p;
        p.setParameter (ParamId::engage, 1);
        p.setParameter (ParamId::feedback, 0.88f);
        p.setParameter (ParamId::dirt, 1);
        p.setParameter (ParamId::output, 6);
        saveState ("latched-gate.bin", p);
    }

    {
        VornProcessor p;
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (0.0f);
        saveState ("all-minimum.bin", p);
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (1.0f);
        saveState ("all-maximum.bin", p);
    }

    saveXml ("missing-entries.bin", R"(<VORN_XY><PARAM id="x" value="0.9"/><PARAM id="ccX" value="12"/></VORN_XY>)");
    // Spelled-out non-finite numbers, one that overflows a double, trailing junk and an empty
    // value. StateFuzzer requires finite, in-range parameters after any load.
    saveXml ("non-finite.bin", R"(<VORN_XY><PARAM id="x" value="nan"/><PARAM id="y" value="inf"/>)"
                               R"(<PARAM id="window" value="-inf"/><PARAM id="output" value="1e999"/>)"
                               R"(<PARAM id="mix" value="0.5garbage"/><PARAM id="ccTouch" value=""/></VORN_XY>)");
    saveXml ("out-of-range.bin", R"(<VORN_XY><PARAM id="window" value="100000"/><PARAM id="ccTouch" value="-50"/>)"
                                 R"(<PARAM id="mode" value="17"/><PARAM id="feedback" value="-3"/></VORN_XY>)");
    // An unknown id, a PARAM without an id, and a known id on an element with the wrong name.
    saveXml ("unknown-ids.bin", R"(<VORN_XY><PARAM id="wobble" value="1"/><PARAM value="1"/><OTHER id="x" value="1"/></VORN_XY>)");
    saveXml ("foreign-root.bin", R"(<SOMETHING_ELSE><PARAM id="x" value="1"/></SOMETHING_ELSE>)");

    {
        // A blob whose length field claims more than is there.
        VornProcessor p;
        juce::MemoryBlock block;
        p.getStateInformation (block);
        // Shrinking keeps the front half, so the length field survives intact while the text it
        // describes is cut.
        block.setSize (block.getSize() / 2);
        write (stateDir.getChildFile ("truncated.bin"), block.getData(), block.getSize());
    }

    // Text built to break the XML reader: depth, size, cut-off and spelled-out
    // structure; a state deeper or larger than ours must change nothing.
    {
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        const std::string param = "<PARAM id=\"x\" value=\"0.9\"/>";
        saveText ("deep-nesting.bin", declaration + "<VORN_XY>" + repeated ("<a>", 5000) + repeated ("</a>", 5000) + "</VORN_XY>");
        saveText ("unclosed-nesting.bin", declaration + "<VORN_XY>" + repeated ("<PARAM>", 2000));
        saveText ("element-in-param.bin", declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"><INNER/></PARAM></VORN_XY>");
        // The bytes c0 bc and c0 be are overlong two-byte forms of < and >: (0xc0 & 0x1f) << 6 |
        // (0xbc & 0x3f) = 0x3c. A scan for the plain characters misses this element, while a
        // lenient decoder would see it.
        saveText ("overlong-nesting.bin", declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\">\xc0\xbcINNER/\xc0\xbe</PARAM></VORN_XY>");
        saveText ("doctype-entity.bin", "<!DOCTYPE VORN_XY [<!ENTITY e \"<PARAM id='x' value='0.9'/>\">]><VORN_XY>&e;</VORN_XY>");
        saveText ("cut-after-root-name.bin", declaration + "<VORN_XY");
        saveText ("many-elements.bin", declaration + "<VORN_XY>" + repeated (param, 600) + "</VORN_XY>");
        std::string attributes;
        // The decimal digits land in a hexadecimal reference: i = 0 gives &#x10;, character 16,
        // and i = 39 gives &#x49;, character 73.
        for (int i = 0; i < 40; ++i)
            attributes += " a" + std::to_string (i) + "=\"&#x" + std::to_string (10 + i) + ";\"";
        saveText ("many-attributes.bin", declaration + "<VORN_XY><PARAM id=\"x\" value=\"0.9\"" + attributes + "/></VORN_XY>");
    }

    // Channels count from 0 and fill the status byte's low four bits: cc (15, 74, 127) starts with
    // 0xbf.
    const auto cc = [] (int channel, int number, int value) { return std::vector<int> { 0xb0 | channel, number, value }; };
    const auto noteOn = [] (int channel, int note, int velocity) { return std::vector<int> { 0x90 | channel, note, velocity }; };
    const auto noteOff = [] (int channel, int note) { return std::vector<int> { 0x80 | channel, note, 0 }; };

    // Commands run in order, so each learn is armed before the block whose controller it should
    // meet. Controller 74 returns in the second block, on another channel, while target 2 is
    // armed.
    Stream()
        .learn (1)
        .block (256, 2, 1, { { 10, cc (0, 74, 100) }, { 200, cc (15, 74, 127) } })
        .learn (2)
        .block (256, 2, 1, { { 0, cc (3, 1, 64) }, { 100, cc (3, 74, 0) } })
        .param (py, 1.0f)
        .param (pmix, 1.0f)
        .block (512, 2, 2, {})
        .save ("learn-controllers.bin");

    // Runs at 48000 Hz. Once the gate sense is inverted, note 60 is released both ways MIDI
    // allows, by a note-off and by a note-on with velocity 0, then struck on the last frame of a
    // mono block.
    Stream()
        .prepare (3)
        .learn (3)
        .block (128, 2, 1, { { 5, noteOn (0, 60, 90) } })
        .param (pinvert, 1.0f)
        .block (128, 2, 1, { { 5, noteOff (0, 60) }, { 64, noteOn (9, 60, 0) } })
        .block (128, 1, 1, { { 127, noteOn (0, 60, 127) } })
        .save ("learn-note.bin");

    // Blocks of one frame, no frames and no channels, two of them still carrying MIDI. An empty
    // block is fine for the position wrap, which then divides by 0 + 8.
    Stream()
        .prepare (2)
        .preset (2)
        .param (pengage, 1.0f)
        .block (1024, 2, 2, {})
        .preset (3)
        .block (1, 2, 1, {})
        .block (0, 2, 1, { { 0, cc (0, 1, 1) } })
        .block (64, 0, 1, { { 3, cc (0, 1, 1) } })
        .state()
        .clear()
        .block (3, 1, 1, {})
        .save ("presets-and-odd-blocks.bin");

    Stream()
        .param (pengage, 1.0f)
        .param (pfeedback, 1.0f)
        .block (512, 2, 3, {})
        .block (512, 2, 5, {})
        .block (256, 2, 1, { { 0, { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 } }, { 1, { 0xe0, 0x00, 0x40 } }, { 2, { 0xb0, 0x80, 0x80 } }, { 3, { 0x90 } }, { 4, { 0xff } } })
        .save ("hostile-audio-and-midi.bin");

    // The block comes last so that the engine runs on whatever the non-finite writes left behind.
    Stream()
        .param (px, std::numeric_limits<float>::quiet_NaN())
        .param (pwindow, std::numeric_limits<float>::infinity())
        .param (pmode, std::numeric_limits<float>::quiet_NaN())
        .param (pccX, std::numeric_limits<float>::quiet_NaN())
        .param (pengage, 1.0f)
        .block (256, 2, 1, { { 10, cc (0, 5, 5) } })
        .save ("non-finite-parameters.bin");

    return 0;
}
