// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vorn-xy-render: runs the plug-in's own processor over a WAV file, with a
// scripted performance of the pad (holds, pad moves) and MIDI, and writes the
// result. The processor is driven exactly as a host drives it: created by the
// plug-in factory, prepared, then called block by block.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
constexpr const char* toolName = "vorn-xy-render";

// Exit codes: 2 for a command line that cannot be run as given, 1 for a
// failure while reading or writing files, 130 for an interrupted render.
constexpr int usageError = 2;
constexpr int fileError = 1;

/** Ends the run with a message; the temporary output is removed on the way out. */
struct Failure
{
    int exitCode;
    juce::String message;
};

[[noreturn]] void fail (int code, const juce::String& message) { throw Failure { code, message }; }

std::atomic<bool> interrupted { false };
void onSignal (int) { interrupted.store (true); }

enum class Format
{
    f32,
    s24,
    s16
};

struct Hold
{
    double start, end;
};

struct PadMove
{
    double time;
    float x, y;
};

struct Options
{
    juce::String input, output;
    juce::String preset;
    std::vector<std::pair<juce::String, juce::String>> sets;
    juce::String stateFile, midiFile;
    std::vector<Hold> holds;
    std::vector<PadMove> pads;
    int block = 512;
    double tail = 0.0;
    Format format = Format::f32;
    bool help = false, listPresets = false;
};

const char* const usageText =
    "usage: vorn-xy-render IN.wav OUT.wav [options]\n"
    "\n"
    "Runs VORN XY over a WAV file (mono or stereo, any sample rate) and writes\n"
    "the result with the same rate and channel count.\n"
    "\n"
    "options:\n"
    "  --preset N|NAME     start from a preset (see --list-presets)\n"
    "  --set ID=VALUE      set a parameter in plain units, repeatable:\n"
    "                      x y window feedback dirt tone mix output mode engage\n"
    "                      touchInvert ccX ccY ccTouch (mode also takes its\n"
    "                      name, e.g. mode=Stutter; engage and touchInvert on/off)\n"
    "  --state FILE        load a saved state (as the standalone saves it)\n"
    "  --hold START:END    hold the pad (touch gate open) from START to END\n"
    "                      seconds, repeatable\n"
    "  --pad T:X:Y         move the pad to X, Y (0..1) at T seconds, repeatable\n"
    "  --midi FILE.mid     play a standard MIDI file into the processor\n"
    "  --block N           block size in samples (default 512)\n"
    "  --tail SECONDS      render this long past the end of the input (default 0)\n"
    "  --format f32|s24|s16  output sample format (default f32)\n"
    "  --list-presets      list the presets and exit\n"
    "  --help              show this text and exit\n"
    "\n"
    "State, preset and --set apply in that order. Events at the same sample:\n"
    "holds and pad moves first, then MIDI. Exit status: 0 done, 1 file error,\n"
    "2 bad command line.\n";

//==============================================================================
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;

    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    if (end != s.c_str() + s.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

double number (const juce::String& text, const juce::String& what)
{
    if (const auto v = parseNumber (text))
        return *v;
    fail (usageError, what + ": '" + text + "' is not a number");
}

std::vector<juce::String> splitColons (const juce::String& text)
{
    std::vector<juce::String> parts;
    for (const auto& part : juce::StringArray::fromTokens (text, ":", ""))
        parts.push_back (part);
    return parts;
}

Hold parseHold (const juce::String& text)
{
    const auto parts = splitColons (text);
    if (parts.size() != 2)
        fail (usageError, "--hold: expected START:END in seconds, got '" + text + "'");

    const Hold h { number (parts[0], "--hold"), number (parts[1], "--hold") };
    if (h.start < 0.0 || h.end <= h.start)
        fail (usageError, "--hold: need 0 <= START < END, got '" + text + "'");
    return h;
}

PadMove parsePad (const juce::String& text)
{
    const auto parts = splitColons (text);
    if (parts.size() != 3)
        fail (usageError, "--pad: expected T:X:Y, got '" + text + "'");

    const double t = number (parts[0], "--pad");
    const double x = number (parts[1], "--pad");
    const double y = number (parts[2], "--pad");
    if (t < 0.0)
        fail (usageError, "--pad: time must not be negative, got '" + text + "'");
    if (x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0)
        fail (usageError, "--pad: X and Y must lie in 0..1, got '" + text + "'");
    return { t, (float) x, (float) y };
}

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    std::vector<juce::String> positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];

        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.push_back (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (arg == "--help" || arg == "-h")
        {
            o.help = true;
            continue;
        }

        if (arg == "--list-presets")
        {
            o.listPresets = true;
            continue;
        }

        juce::String name = arg, value;
        bool hasValue = false;
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        static const juce::StringArray withValue { "--preset", "--set", "--state", "--hold", "--pad",
                                                   "--midi", "--block", "--tail", "--format" };
        if (! withValue.contains (name))
            fail (usageError, "unknown option '" + name + "' (see --help)");

        if (! hasValue)
        {
            if (i + 1 >= args.size())
                fail (usageError, name + " needs a value (see --help)");
            value = args[++i];
        }

        if (name == "--preset")
            o.preset = value;
        else if (name == "--set")
        {
            if (! value.containsChar ('='))
                fail (usageError, "--set: expected ID=VALUE, got '" + value + "'");
            o.sets.emplace_back (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 value.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (name == "--state")
            o.stateFile = value;
        else if (name == "--midi")
            o.midiFile = value;
        else if (name == "--hold")
            o.holds.push_back (parseHold (value));
        else if (name == "--pad")
            o.pads.push_back (parsePad (value));
        else if (name == "--block")
        {
            const double b = number (value, "--block");
            if (b != std::floor (b) || b < 1.0 || b > 65536.0)
                fail (usageError, "--block: expected a whole number from 1 to 65536, got '" + value + "'");
            o.block = (int) b;
        }
        else if (name == "--tail")
        {
            o.tail = number (value, "--tail");
            if (o.tail < 0.0 || o.tail > 3600.0)
                fail (usageError, "--tail: expected 0 to 3600 seconds, got '" + value + "'");
        }
        else if (name == "--format")
        {
            if (value == "f32")
                o.format = Format::f32;
            else if (value == "s24")
                o.format = Format::s24;
            else if (value == "s16")
                o.format = Format::s16;
            else
                fail (usageError, "--format: expected f32, s24 or s16, got '" + value + "'");
        }
    }

    if (o.help || o.listPresets)
        return o;

    if (positional.size() != 2)
        fail (usageError, "expected an input and an output file (see --help)");

    o.input = positional[0];
    o.output = positional[1];
    return o;
}

//==============================================================================
int presetIndex (const juce::String& text)
{
    const auto& presets = VornProcessor::presets;

    if (const auto n = parseNumber (text))
    {
        if (*n == std::floor (*n) && *n >= 0.0 && *n < (double) presets.size())
            return (int) *n;
        fail (usageError, "unknown preset '" + text + "': numbers run from 0 to "
                              + juce::String ((int) presets.size() - 1) + " (see --list-presets)");
    }

    for (size_t i = 0; i < presets.size(); ++i)
        if (text.trim().equalsIgnoreCase (presets[i].name))
            return (int) i;

    fail (usageError, "unknown preset '" + text + "' (see --list-presets)");
}

/** Checks one --set against the parameter's own range and kind and returns the plain value. */
float plainValue (juce::RangedAudioParameter& p, const juce::String& id, const juce::String& text)
{
    const auto range = p.getNormalisableRange();
    const auto what = "--set " + id;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
    {
        const int named = choice->choices.indexOf (text.trim(), true);
        if (named >= 0)
            return (float) named;
    }

    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
    {
        const auto t = text.trim().toLowerCase();
        if (t == "on" || t == "true")
            return 1.0f;
        if (t == "off" || t == "false")
            return 0.0f;
    }

    const auto v = parseNumber (text);
    if (! v)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
            fail (usageError, what + ": '" + text + "' is not a number from 0 to " + juce::String (choice->choices.size() - 1)
                                  + " nor one of " + choice->choices.joinIntoString (", "));
        fail (usageError, what + ": '" + text + "' is not a number");
    }

    const bool whole = dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr
                       || dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr
                       || dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr;

    if (*v < (double) range.start || *v > (double) range.end)
        fail (usageError, what + ": " + text.trim() + " is out of range (" + juce::String (range.start)
                              + " to " + juce::String (range.end) + ")");

    if (whole && *v != std::floor (*v))
        fail (usageError, what + ": expected a whole number, got '" + text.trim() + "'");

    return (float) *v;
}

void listPresets()
{
    const juce::StringArray modes { "Tape Warp", "Reverse", "Stutter", "Chaos" };
    for (size_t i = 0; i < VornProcessor::presets.size(); ++i)
    {
        const auto& p = VornProcessor::presets[i];
        std::printf ("%d  %-20s (%s)\n", (int) i, p.name, modes[p.mode].toRawUTF8());
    }
}

juce::MemoryBlock readStateFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        fail (fileError, "cannot read state file '" + file.getFullPathName() + "'");

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    if (xml == nullptr || ! xml->hasTagName ("VORN_XY"))
        fail (fileError, "'" + file.getFullPathName() + "' is not a VORN XY state file");
    return data;
}

struct TimedMidi
{
    juce::int64 sample;
    juce::MidiMessage message;
};

std::vector<TimedMidi> readMidiFile (const juce::File& file, double sampleRate)
{
    juce::FileInputStream stream (file);
    juce::MidiFile midiFile;
    if (! file.existsAsFile() || ! stream.openedOk() || ! midiFile.readFrom (stream))
        fail (fileError, "cannot read MIDI file '" + file.getFullPathName() + "'");

    // Seconds through the file's own tempo map, then one merged, time-ordered stream.
    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        all.addSequence (*midiFile.getTrack (t), 0.0);
    all.sort();

    std::vector<TimedMidi> result;
    for (const auto* event : all)
    {
        const auto& m = event->message;
        if (m.isMetaEvent() || m.isSysEx() || m.getRawDataSize() > 3)
            continue;
        result.push_back ({ (juce::int64) std::llround (m.getTimeStamp() * sampleRate), m });
    }
    return result;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String channelName (int n) { return n == 1 ? "mono" : "stereo"; }
const char* formatName (Format f) { return f == Format::f32 ? "f32" : f == Format::s24 ? "s24" : "s16"; }

/** Converts to integer PCM left-justified in 32 bits, rounded to nearest and
    clipped, so that an unchanged 16- or 24-bit sample comes back bit for bit. */
void toFixed (const float* src, int* dest, int n, int bits, juce::int64& clipped)
{
    const double scale = (double) (1 << (bits - 1));
    const int maxCode = (1 << (bits - 1)) - 1;
    const int minCode = -(1 << (bits - 1));
    const int shift = 32 - bits;

    for (int i = 0; i < n; ++i)
    {
        long code = std::lround ((double) src[i] * scale);
        if (code > maxCode || code < minCode)
        {
            ++clipped;
            code = std::clamp (code, (long) minCode, (long) maxCode);
        }
        dest[i] = (int) ((unsigned int) code << shift);
    }
}

class Progress
{
public:
    explicit Progress (juce::int64 totalSamples) : total (totalSamples), enabled (::isatty (STDERR_FILENO) == 1) {}

    ~Progress() { clear(); }

    void update (juce::int64 done, double sampleRate)
    {
        if (! enabled)
            return;

        const auto now = std::chrono::steady_clock::now();
        // Only renders that take a while get a bar; short ones stay quiet.
        if (now - started < std::chrono::seconds (1) || now - lastDrawn < std::chrono::milliseconds (100))
            return;
        lastDrawn = now;

        const double fraction = total > 0 ? (double) done / (double) total : 1.0;
        const int width = 30;
        const int filled = (int) (fraction * width);
        std::string bar ((size_t) filled, '#');
        bar.append ((size_t) (width - filled), '.');
        std::fprintf (stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar.c_str(), (int) (fraction * 100.0),
                      (double) done / sampleRate, (double) total / sampleRate);
        std::fflush (stderr);
        drawn = true;
    }

    void clear()
    {
        if (drawn)
            std::fprintf (stderr, "\r\033[K");
        drawn = false;
    }

private:
    juce::int64 total;
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn {};
};

//==============================================================================
int render (const Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inFile = cwd.getChildFile (o.input);
    const auto outFile = cwd.getChildFile (o.output);

    if (! inFile.exists())
        fail (fileError, "cannot open input '" + o.input + "': no such file");
    if (inFile.isDirectory())
        fail (fileError, "cannot open input '" + o.input + "': it is a directory");

    auto inStream = std::make_unique<juce::FileInputStream> (inFile);
    if (! inStream->openedOk())
        fail (fileError, "cannot read input '" + o.input + "': " + inStream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    // The reader owns the stream from here on, and deletes it if it refuses it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (inStream.release(), true));
    if (reader == nullptr)
        fail (fileError, "'" + o.input + "' is not a WAV file (only WAV is read)");

    const int channels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    if (channels < 1 || channels > 2)
        fail (fileError, "'" + o.input + "' has " + juce::String (channels) + " channels; only mono and stereo are supported");
    if (! (sampleRate >= 1000.0 && sampleRate <= 768000.0))
        fail (fileError, "'" + o.input + "' has an unsupported sample rate (" + juce::String (sampleRate) + " Hz)");

    if (outFile.isDirectory())
        fail (fileError, "cannot write '" + o.output + "': it is a directory");
    if (sameFile (inFile, outFile))
        fail (fileError, "refusing to overwrite the input file '" + o.input + "'");
    if (! outFile.getParentDirectory().isDirectory())
        fail (fileError, "cannot write '" + o.output + "': no such directory");

    // The processor exactly as a host gets it.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* processor = dynamic_cast<VornProcessor*> (plugin.get());
    if (processor == nullptr)
        fail (fileError, "the plug-in factory did not return a VORN XY processor");

    // State, preset, then individual values, so each refines the one before.
    if (o.stateFile.isNotEmpty())
    {
        const auto data = readStateFile (cwd.getChildFile (o.stateFile));
        processor->setStateInformation (data.getData(), (int) data.getSize());
    }

    if (o.preset.isNotEmpty())
        processor->preset (presetIndex (o.preset));

    for (const auto& [id, text] : o.sets)
    {
        auto* p = processor->parameters.getParameter (id);
        if (p == nullptr)
            fail (usageError, "--set: unknown parameter '" + id
                                  + "' (x y window feedback dirt tone mix output mode engage touchInvert ccX ccY ccTouch)");
        processor->setParameter (id, plainValue (*p, id, text));
    }

    const auto channelSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
        fail (fileError, "the processor refuses a " + channelName (channels) + " layout");

    std::vector<TimedMidi> midiEvents;
    if (o.midiFile.isNotEmpty())
        midiEvents = readMidiFile (cwd.getChildFile (o.midiFile), sampleRate);

    // Pad events become parameter writes at exact samples. Overlapping holds
    // are one long hold: the gate closes only when no hold covers it.
    struct PadEvent
    {
        juce::int64 sample;
        int kind; // 0 gate on, 1 gate off, 2 move
        float x, y;
    };
    std::vector<PadEvent> padEvents;
    {
        auto holds = o.holds;
        std::sort (holds.begin(), holds.end(), [] (const Hold& a, const Hold& b) { return a.start < b.start; });
        std::vector<Hold> merged;
        for (const auto& h : holds)
        {
            if (! merged.empty() && h.start <= merged.back().end)
                merged.back().end = std::max (merged.back().end, h.end);
            else
                merged.push_back (h);
        }

        auto toSample = [sampleRate] (double seconds) { return (juce::int64) std::llround (seconds * sampleRate); };
        for (const auto& h : merged)
        {
            padEvents.push_back ({ toSample (h.start), 0, 0.0f, 0.0f });
            padEvents.push_back ({ toSample (h.end), 1, 0.0f, 0.0f });
        }
        for (const auto& p : o.pads)
            padEvents.push_back ({ toSample (p.time), 2, p.x, p.y });

        std::stable_sort (padEvents.begin(), padEvents.end(),
                          [] (const PadEvent& a, const PadEvent& b) { return a.sample < b.sample; });
    }

    const juce::int64 inputLength = reader->lengthInSamples;
    const juce::int64 total = inputLength + (juce::int64) std::llround (o.tail * sampleRate);

    // Output goes to a hidden file beside the target and is renamed into place
    // only when complete; on any failure the temporary file is deleted.
    juce::TemporaryFile temporary (outFile, juce::TemporaryFile::useHiddenFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto outStream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! outStream->openedOk())
            fail (fileError, "cannot write '" + o.output + "': " + outStream->getStatus().getErrorMessage());

        const int bits = o.format == Format::f32 ? 32 : o.format == Format::s24 ? 24 : 16;
        writer.reset (wav.createWriterFor (outStream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
        if (writer == nullptr)
            fail (fileError, "cannot write a WAV file to '" + o.output + "'");
        outStream.release();
    }

    processor->setRateAndBufferSizeDetails (sampleRate, o.block);
    processor->prepareToPlay (sampleRate, o.block);

    juce::AudioBuffer<float> storage (channels, o.block);
    std::vector<int> fixedStorage ((size_t) (channels * o.block));
    juce::MidiBuffer midiBuffer;
    midiBuffer.ensureSize (4096);

    Progress progress (total);
    float peak = 0.0f;
    juce::int64 clipped = 0;
    size_t nextPad = 0, nextMidi = 0;

    auto apply = [processor] (const PadEvent& e)
    {
        // The same writes the pad makes: the gate, or the position.
        if (e.kind == 0)
            processor->setParameter ("engage", 1.0f);
        else if (e.kind == 1)
            processor->setParameter ("engage", 0.0f);
        else
        {
            processor->setParameter ("x", e.x);
            processor->setParameter ("y", e.y);
        }
    };

    const auto started = std::chrono::steady_clock::now();

    for (juce::int64 pos = 0; pos < total;)
    {
        if (interrupted.load())
            fail (130, "interrupted; nothing written");

        while (nextPad < padEvents.size() && padEvents[nextPad].sample <= pos)
            apply (padEvents[nextPad++]);

        // The processor reads its parameters once per block, so a block ends
        // where the next pad event begins.
        juce::int64 end = std::min (pos + (juce::int64) o.block, total);
        if (nextPad < padEvents.size())
            end = std::min (end, padEvents[nextPad].sample);
        const int n = (int) (end - pos);

        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, n);
        block.clear();
        if (pos < inputLength)
        {
            const int available = (int) std::min ((juce::int64) n, inputLength - pos);
            if (! reader->read (&block, 0, available, pos, true, channels > 1))
                fail (fileError, "cannot read input '" + o.input + "' at sample " + juce::String (pos));
        }

        midiBuffer.clear();
        for (; nextMidi < midiEvents.size() && midiEvents[nextMidi].sample < end; ++nextMidi)
            midiBuffer.addEvent (midiEvents[nextMidi].message, (int) std::max ((juce::int64) 0, midiEvents[nextMidi].sample - pos));

        processor->processBlock (block, midiBuffer);

        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, block.getMagnitude (c, 0, n));

        bool written;
        if (o.format == Format::f32)
            written = writer->writeFromAudioSampleBuffer (block, 0, n);
        else
        {
            const int bits = o.format == Format::s24 ? 24 : 16;
            const int* fixed[3] { nullptr, nullptr, nullptr };
            for (int c = 0; c < channels; ++c)
            {
                int* dest = fixedStorage.data() + (size_t) (c * o.block);
                toFixed (block.getReadPointer (c), dest, n, bits, clipped);
                fixed[c] = dest;
            }
            written = writer->write (fixed, n);
        }
        if (! written)
            fail (fileError, "cannot write '" + o.output + "' (disk full?)");

        pos = end;
        progress.update (pos, sampleRate);
    }

    processor->releaseResources();

    // Closing the writer completes the WAV header; only then is the file whole.
    writer.reset();
    if (! temporary.overwriteTargetFileWithTemporary())
        fail (fileError, "cannot move the finished render to '" + o.output + "'");

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    progress.clear();

    const double duration = (double) total / sampleRate;
    const auto peakText = peak > 0.0f ? juce::String (20.0 * std::log10 (peak), 2) + " dBFS" : juce::String ("-inf dBFS");
    std::printf ("%s: wrote %s (%.3f s, %g Hz, %s, %s), peak %s, %.1fx real time\n", toolName,
                 o.output.toRawUTF8(), duration, sampleRate, channelName (channels).toRawUTF8(), formatName (o.format),
                 peakText.toRawUTF8(), duration / std::max (seconds, 1.0e-9));

    if (clipped > 0)
        std::fprintf (stderr, "%s: warning: %lld samples clipped in the %s output\n", toolName, (long long) clipped,
                      formatName (o.format));
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    try
    {
        const auto options = parseArguments (args);
        if (options.help)
        {
            std::fputs (usageText, stdout);
            return 0;
        }
        if (options.listPresets)
        {
            listPresets();
            return 0;
        }

        // The parameter tree runs a timer, which needs a message manager; no
        // display is opened.
        juce::ScopedJuceInitialiser_GUI framework;
        return render (options);
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "%s: %s\n", toolName, f.message.toRawUTF8());
        return f.exitCode;
    }
}
