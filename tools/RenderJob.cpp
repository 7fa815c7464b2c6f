// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RenderJob.h"

#include "AudioFiles.h"
#include "MidiFileReader.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace vorn::render
{
namespace
{
//==============================================================================
// What the signal handler may touch: plain memory and async-signal-safe calls.
char temporaryPath[PATH_MAX + 64];
volatile sig_atomic_t temporaryArmed = 0;
volatile sig_atomic_t lineDrawn = 0;
volatile sig_atomic_t interrupted = 0;
constexpr int maxChildren = 1024;
volatile pid_t children[maxChildren] {};
volatile sig_atomic_t isBatch = 0;

void writeAll (int fd, const char* text)
{
    for (size_t left = std::strlen (text); left > 0;)
    {
        const auto n = ::write (fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= (size_t) n;
    }
}

extern "C" void onSignal (int)
{
    interrupted = 1;
    if (isBatch != 0)
    {
        // The renders clean up after themselves; the batch waits for them.
        for (int i = 0; i < maxChildren; ++i)
            if (children[i] > 0)
                ::kill (children[i], SIGTERM);
        return;
    }

    if (temporaryArmed != 0)
        ::unlink (temporaryPath);
    if (lineDrawn != 0)
        writeAll (STDERR_FILENO, "\r\033[K");
    writeAll (STDERR_FILENO, "vorn-xy-render: interrupted; nothing written\n");
    ::_exit (interruptedExit);
}

/** The hidden temporary file of one render; removed unless it was moved into place. */
class Temporary
{
public:
    explicit Temporary (const juce::String& directory)
    {
        // A short name of its own, so a target name near the length limit still fits.
        const auto pattern = (directory.isEmpty() ? juce::String (".") : directory) + "/.vorn-xy-render-XXXXXX";
        if ((size_t) pattern.getNumBytesAsUTF8() >= sizeof (temporaryPath))
            fail (fileError, "cannot write into '" + directory + "': the path is too long");
        std::strcpy (temporaryPath, pattern.toRawUTF8());
        temporaryArmed = 1;
        fd = ::mkostemp (temporaryPath, O_CLOEXEC);
        if (fd < 0)
        {
            temporaryArmed = 0;
            fail (fileError, "cannot write into '" + (directory.isEmpty() ? juce::String (".") : directory) + "': " + systemError());
        }
        path = temporaryPath;

        // mkostemp makes the file private; a render is an ordinary file.
        const mode_t mask = ::umask (0);
        ::umask (mask);
        ::fchmod (fd, 0666 & ~mask);
    }

    ~Temporary()
    {
        if (fd >= 0)
            ::close (fd);
        if (temporaryArmed != 0)
        {
            ::unlink (path.toRawUTF8());
            temporaryArmed = 0;
        }
    }

    void closeChecked (const juce::String& name)
    {
        const int f = fd;
        fd = -1;
        if (::close (f) != 0)
            fail (fileError, "cannot complete " + quoted (name) + ": " + systemError());
    }

    /** The file is now in its place and must stay. */
    void keep() { temporaryArmed = 0; }

    int fd = -1;
    juce::String path;
};

bool sameFile (const juce::String& a, const juce::String& b)
{
    struct stat sa
    {
    }, sb {};
    if (a.isEmpty() || b.isEmpty() || ::stat (a.toRawUTF8(), &sa) != 0 || ::stat (b.toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String directoryOf (const juce::String& path)
{
    if (! path.containsChar ('/'))
        return ".";
    const auto d = path.upToLastOccurrenceOf ("/", false, false);
    return d.isEmpty() ? juce::String ("/") : d;
}

int openInput (const juce::String& name, const char* what)
{
    struct stat st
    {};
    if (::stat (name.toRawUTF8(), &st) != 0)
        fail (fileError, "cannot open " + juce::String (what) + " " + quoted (name) + ": " + systemError());
    if (S_ISDIR (st.st_mode))
        fail (fileError, "cannot open " + juce::String (what) + " " + quoted (name) + ": it is a directory");
    // May block on a FIFO with no writer; a signal still ends the run.
    const int fd = ::open (name.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail (fileError, "cannot open " + juce::String (what) + " " + quoted (name) + ": " + systemError());
    return fd;
}

/** The whole of a small input file, refused beyond limit bytes. */
std::vector<std::uint8_t> readSmallFile (const juce::String& name, const char* what, size_t limit)
{
    const int fd = openInput (name, what);
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const auto error = juce::String (systemError());
            ::close (fd);
            fail (fileError, "cannot read " + juce::String (what) + " " + quoted (name) + ": " + error);
        }
        if (n == 0)
            break;
        if (data.size() + (size_t) n > limit)
        {
            ::close (fd);
            fail (fileError, "cannot read " + juce::String (what) + " " + quoted (name) + ": larger than "
                                 + juce::String ((juce::int64) (limit >> 20)) + " MB");
        }
        data.insert (data.end(), chunk, chunk + n);
    }
    ::close (fd);
    return data;
}

/** Loads a state blob through the processor's one guarded way in, which says
    whether it was taken. */
void loadState (VornProcessor& processor, const juce::String& name)
{
    const auto data = readSmallFile (name, "state file", 16u << 20);
    if (data.empty() || ! processor.loadState (data.data(), (int) data.size()))
        fail (fileError, quoted (name) + " is not a VORN XY state file");
}

juce::int64 toSample (double seconds, double rate)
{
    const double s = seconds * rate;
    if (! (s < 9.0e18))
        return std::numeric_limits<juce::int64>::max();
    return (juce::int64) std::llround (s);
}

/** The transport of --tempo: playing from the first sample, 4/4. */
struct SongTransport : juce::AudioPlayHead
{
    double bpm = 0.0, sampleRate = 48000.0;
    juce::int64 sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double ppq = (double) sample * bpm / (60.0 * sampleRate);
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (sample);
        info.setTimeInSeconds ((double) sample / sampleRate);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setBarCount ((juce::int64) std::floor (ppq / 4.0));
        return info;
    }
};

struct Write
{
    juce::int64 sample;
    int group; // 0 the pad (holds and moves), 1 --at, in command-line order
    int order;
    juce::String id;
    float value;
};

struct Ramp
{
    juce::int64 start, end;
    Automation automation;

    // Written every this many samples; the engine's own 18 ms smoothing
    // glides between the steps.
    static constexpr juce::int64 step = 32;

    /** The first write of the ramp at or after pos, or max when it is done. */
    juce::int64 nextAt (juce::int64 pos) const
    {
        if (pos <= start)
            return start;
        if (pos > end)
            return std::numeric_limits<juce::int64>::max();
        const auto k = (pos - start + step - 1) / step;
        return std::min (start + k * step, end);
    }

    float valueAt (juce::int64 s) const
    {
        if (s >= end)
            return automation.to;
        const double v = automation.from + (double) (automation.to - automation.from) * (double) (s - start) / (double) (end - start);
        return automation.whole ? (float) std::round (v) : (float) v;
    }
};
} // namespace

juce::String decibels (double linear)
{
    return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 2) + " dBFS" : juce::String ("-inf dBFS");
}

void installSignalHandlers()
{
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no restart: a blocked call returns to the batch loop
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (s, &action, nullptr);
    // A full pipe or a file size limit is an error to report, not a death.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

void setProgressLineDrawn (bool drawn) { lineDrawn = drawn ? 1 : 0; }

void watchChild (int slot, int pid)
{
    isBatch = 1;
    if (slot >= 0 && slot < maxChildren)
        children[slot] = (pid_t) pid;
}

bool interruptRequested() { return interrupted != 0; }

//==============================================================================
RenderResult renderFile (const Options& o, const juce::String& input, const juce::String& output, const ProgressCallback& progress)
{
    RenderResult result;
    result.output = output;

    if (output.endsWithChar ('/'))
        fail (usageError, "cannot write '" + output + "': an output file name cannot end in '/'");

    // The input must not be the output, by any name.
    struct stat target
    {};
    const bool targetExists = ::stat (output.toRawUTF8(), &target) == 0;
    if (targetExists && S_ISDIR (target.st_mode))
        fail (fileError, "cannot write '" + output + "': it is a directory");
    if (! targetExists)
    {
        struct stat parent
        {};
        if (::stat (directoryOf (output).toRawUTF8(), &parent) != 0 || ! S_ISDIR (parent.st_mode))
            fail (fileError, "cannot write '" + output + "': no such directory");
    }
    if (targetExists && S_ISBLK (target.st_mode))
        fail (fileError, "refusing to write onto the block device '" + output + "'");
    const std::pair<const juce::String*, const char*> inputs[] { { &input, "input file" }, { &o.stateFile, "state file" }, { &o.midiFile, "MIDI file" } };
    for (const auto& [name, what] : inputs)
        if (sameFile (*name, output))
            fail (fileError, "refusing to overwrite the " + juce::String (what) + " " + quoted (*name));
    const auto format = chooseOutputFormat (o.format, output);

    // A device or FIFO is written into, never replaced.
    const bool direct = targetExists && ! S_ISREG (target.st_mode);
    {
        struct stat out
        {};
        result.outputIsStdout = direct && ::fstat (STDOUT_FILENO, &out) == 0 && out.st_dev == target.st_dev && out.st_ino == target.st_ino;
    }

    auto reader = AudioReader::fromFile (openInput (input, "input"), input, o.block);
    const int channels = reader->channels();
    const double rate = reader->sampleRate();
    if (! reader->warning().isEmpty())
        result.warnings.add (reader->warning());

    // The processor exactly as a host gets it.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* processor = dynamic_cast<VornProcessor*> (plugin.get());
    if (processor == nullptr)
        fail (fileError, "the plug-in factory did not return a VORN XY processor");

    // State, preset, then individual values, so each refines the one before.
    if (o.stateFile.isNotEmpty())
        loadState (*processor, o.stateFile);
    if (o.hasPreset)
        processor->selectPreset (presetIndex (o.preset));
    for (const auto& s : resolveParameters (o.sets, *processor))
        processor->setParameter (s.id, s.from);
    const auto automation = resolveParameters (o.automation, *processor);

    const auto channelSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
        fail (fileError, "the processor refuses a " + juce::String (channels == 1 ? "mono" : "stereo") + " layout");

    std::unique_ptr<MidiFileReader> midi;
    if (o.midiFile.isNotEmpty())
        midi = std::make_unique<MidiFileReader> (readSmallFile (o.midiFile, "MIDI file", 256u << 20), rate, o.midiFile);

    const juce::int64 tailSamples = toSample (o.tail, rate);
    const juce::int64 declared = reader->declaredLength();
    if (declared == 0)
        fail (fileError, quoted (input) + " holds no audio");

    // Every time must fall within the render, when its length is known.
    const double knownSeconds = declared > 0 ? (double) declared / rate + o.tail : -1.0;
    auto checkTime = [&] (double t, const juce::String& what) {
        if (knownSeconds >= 0.0 && t > knownSeconds)
            fail (usageError, what + ": " + juce::String (t) + " s lies beyond the end of the render ("
                                  + juce::String (knownSeconds, 3) + " s of " + quoted (input) + ")");
    };

    // The pad and --at become parameter writes at exact samples. Overlapping
    // holds are one long hold: the gate closes only when no hold covers it.
    std::vector<Write> writes;
    std::vector<Ramp> ramps;
    {
        auto holds = o.holds;
        std::sort (holds.begin(), holds.end(), [] (const Hold& a, const Hold& b) { return a.start < b.start; });
        std::vector<Hold> merged;
        for (const auto& h : holds)
        {
            checkTime (h.start, "--hold");
            if (! merged.empty() && h.start <= merged.back().end)
                merged.back().end = std::max (merged.back().end, h.end);
            else
                merged.push_back (h);
        }
        for (const auto& h : merged)
        {
            writes.push_back ({ toSample (h.start, rate), 0, 0, ParamId::engage, 1.0f });
            writes.push_back ({ toSample (h.end, rate), 0, 0, ParamId::engage, 0.0f });
        }
        for (const auto& p : o.pads)
        {
            checkTime (p.time, "--pad");
            writes.push_back ({ toSample (p.time, rate), 0, 0, ParamId::x, p.x });
            writes.push_back ({ toSample (p.time, rate), 0, 0, ParamId::y, p.y });
        }
        for (const auto& a : automation)
        {
            if (a.end > a.start)
            {
                checkTime (a.end, "--ramp");
                ramps.push_back ({ toSample (a.start, rate), toSample (a.end, rate), a });
            }
            else
            {
                checkTime (a.start, "--at");
                writes.push_back ({ toSample (a.start, rate), 1, a.order, a.id, a.from });
            }
        }
        std::stable_sort (writes.begin(), writes.end(), [] (const Write& a, const Write& b) { return std::tie (a.sample, a.group, a.order) < std::tie (b.sample, b.group, b.order); });
    }

    // Output goes to a hidden file beside the target (for a device or FIFO,
    // in the temporary folder) and reaches the target only when complete.
    const char* tmp = std::getenv ("TMPDIR");
    Temporary temporary (direct ? juce::String (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") : directoryOf (output));
    AudioWriter writer (temporary.fd, format, rate, channels, o.block, output);

    processor->setRateAndBufferSizeDetails (rate, o.block);
    SongTransport transport;
    transport.bpm = o.tempo;
    transport.sampleRate = rate;
    if (o.tempo > 0.0)
        processor->setPlayHead (&transport);

    processor->prepareToPlay (rate, o.block);
    auto* engage = processor->parameters.getRawParameterValue (ParamId::engage);

    juce::AudioBuffer<float> storage (channels, o.block);
    juce::MidiBuffer midiBuffer;
    midiBuffer.ensureSize (4096);

    TimedMidi pendingMidi {};
    bool hasMidi = midi != nullptr && midi->next (pendingMidi);

    bool inputEnded = false;
    juce::int64 inputLength = declared > 0 ? declared : std::numeric_limits<juce::int64>::max();
    auto total = [&] {
        return inputLength == std::numeric_limits<juce::int64>::max() ? inputLength : inputLength + tailSamples;
    };

    double sumSquares = 0.0, engagedSquares = 0.0;
    juce::int64 engagedFrames = 0;
    size_t nextWrite = 0;
    std::vector<const Automation*> due;
    const auto started = std::chrono::steady_clock::now();

    juce::int64 pos = 0;
    while (pos < total())
    {
        // Pad writes first, then --at and ramp steps that fall here, in
        // command-line order.
        due.clear();
        while (nextWrite < writes.size() && writes[nextWrite].sample <= pos)
        {
            const auto& w = writes[nextWrite++];
            if (w.group == 0)
                processor->setParameter (w.id, w.value);
            else
                due.push_back (&automation[(size_t) w.order]);
        }
        for (const auto& r : ramps)
            if (r.nextAt (pos) == pos)
                due.push_back (&r.automation);
        std::sort (due.begin(), due.end(), [] (const Automation* a, const Automation* b) { return a->order < b->order; });
        for (const auto* a : due)
        {
            float value = a->from;
            for (const auto& r : ramps)
                if (&r.automation == a)
                    value = r.valueAt (pos);
            processor->setParameter (a->id, value);
        }

        // The processor reads its parameters once per block, so a block ends
        // where the next write or MIDI event begins.
        juce::int64 end = std::min (pos + (juce::int64) o.block, total());
        if (nextWrite < writes.size())
            end = std::min (end, writes[nextWrite].sample);
        for (const auto& r : ramps)
            end = std::min (end, r.nextAt (pos + 1));
        while (hasMidi && pendingMidi.sample <= pos)
        {
            midiBuffer.addEvent (pendingMidi.bytes, pendingMidi.size, 0);
            hasMidi = midi->next (pendingMidi);
        }
        if (hasMidi)
            end = std::min (end, pendingMidi.sample);
        int n = (int) (end - pos);

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clear (storage.getWritePointer (c), n);
        if (! inputEnded && pos < inputLength)
        {
            const int wanted = (int) std::min ((juce::int64) n, inputLength - pos);
            const int got = reader->read (storage.getArrayOfWritePointers(), wanted);
            if (got < wanted)
            {
                inputEnded = true;
                if (declared > 0)
                    result.warnings.add (quoted (input) + " ended after " + juce::String (pos + got) + " of the "
                                         + juce::String (declared) + " frames its header declares");
                inputLength = pos + got;
                if (inputLength == 0)
                    fail (fileError, quoted (input) + " holds no audio");
                n = (int) std::max ((juce::int64) 0, std::min (end, total()) - pos);
            }
        }
        if (n == 0)
            break;
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, n);

        transport.sample = pos;
        processor->processBlock (block, midiBuffer);
        midiBuffer.clear();

        const bool engaged = engage->load() > 0.5f;
        for (int c = 0; c < channels; ++c)
        {
            const float* s = block.getReadPointer (c);
            double squares = 0.0;
            for (int i = 0; i < n; ++i)
                squares += (double) s[i] * (double) s[i];
            sumSquares += squares;
            if (engaged)
                engagedSquares += squares;
            result.peak = std::max (result.peak, block.getMagnitude (c, 0, n));
        }
        if (engaged)
            engagedFrames += n;

        writer.write (block.getArrayOfReadPointers(), n);
        pos += n;
        if (progress)
            progress (pos, total() == std::numeric_limits<juce::int64>::max() ? -1 : total(), rate);
    }

    processor->releaseResources();
    writer.finish();

    if (! inputEnded && declared < 0)
        inputLength = pos;
    if (nextWrite < writes.size() || hasMidi)
        result.warnings.add ("events after the end of the render (" + juce::String ((double) pos / rate, 3) + " s) were not played");
    if (writer.clippedSamples() > 0)
        result.warnings.add (juce::String (writer.clippedSamples()) + " samples clipped in the " + format.name() + " output");

    if (direct)
    {
        // Copied into the device or FIFO as a whole file.
        const int out = ::open (output.toRawUTF8(), O_WRONLY | O_CLOEXEC);
        if (out < 0)
            fail (fileError, "cannot write '" + output + "': " + systemError());
        ::lseek (temporary.fd, 0, SEEK_SET);
        std::vector<char> chunk (1 << 16);
        for (;;)
        {
            const auto n = ::read (temporary.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n;)
            {
                const auto w = ::write (out, chunk.data() + done, (size_t) (n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                {
                    const auto error = juce::String (systemError());
                    ::close (out);
                    fail (fileError, "cannot write '" + output + "': " + error);
                }
                done += w;
            }
        }
        if (::close (out) != 0)
            fail (fileError, "cannot write '" + output + "': " + systemError());
        temporary.closeChecked (output);
    }
    else
    {
        temporary.closeChecked (output);
        if (::rename (temporary.path.toRawUTF8(), output.toRawUTF8()) != 0)
            fail (fileError, "cannot move the finished render to '" + output + "': " + systemError());
        temporary.keep();
    }

    result.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.seconds = (double) pos / rate;
    result.sampleRate = rate;
    result.channels = channels;
    result.format = format.name();
    const double samples = (double) pos * channels;
    result.rms = samples > 0 ? std::sqrt (sumSquares / samples) : 0.0;
    result.engagedSeconds = (double) engagedFrames / rate;
    result.engagedRms = engagedFrames > 0 ? std::sqrt (engagedSquares / ((double) engagedFrames * channels)) : 0.0;
    return result;
}
} // namespace vorn::render
