// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// One render as a pipeline: plan (where the output goes, what it must not
// overwrite), schedule (the performance as writes at samples), run (the block
// loop), deliver (RenderDelivery: the one place that writes).

#include "RenderJob.h"

#include "AudioFiles.h"
#include "MidiFileReader.h"
#include "PluginProcessor.h"
#include "RenderDelivery.h"
#include "RenderPlan.h"
#include "RenderSchedule.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// Renders one input file through the plug-in into one output file, with parameter changes and MIDI
// placed at exact samples. renderFile checks the paths, opens the input, sets up the processor,
// turns holds, pads and automation into sorted writes and ramps, then processes blocks cut so that
// each change falls on a block start. Audio goes into a Temporary, which is renamed onto the
// target or copied into a device once complete. Errors leave as a thrown Failure, and the
// destructor of Temporary deletes the partial file. The signal handler bypasses destructors, so it
// shares the temporary's path and flags through the globals below.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace vorn::render
{
namespace
{
int openInput (const juce::String& name, const char* what)
{
    struct stat st
    {};
    if (::stat (name.toRawUTF8(), &st) != 0)
        fail (fileError, "cannot open " + juce::String (what) + " " + quoted (name) + ": " + systemError());
    // Opening a directory for reading succeeds on POSIX systems, so it has to be refused
    // separately to get a clear message here.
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
        const auto error = juce::String (n < 0 ? systemError() : juce::String());
        if (n < 0 || data.size() + (size_t) std::max<ssize_t> (n, 0) > limit)
        {
            ::close (fd);
            fail (fileError, "cannot read " + juce::String (what) + " " + quoted (name) + ": "
                                 + (n < 0 ? error : "larger than " + juce::String ((juce::int64) (limit >> 20)) + " MB"));
        }
        if (n == 0)
            break;
        data.insert (data.end(), chunk, chunk + n);
    }
    ::close (fd);
    return data;
}

/** The transport of --tempo: playing from the first sample, 4/4. */
struct SongTransport : juce::AudioPlayHead
{
    double bpm = 0.0, sampleRate = 48000.0;
    juce::int64 sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        // Quarter notes since the start. At 120 bpm and 48 kHz, sample 96000 gives 96000 * 120 /
        // 2880000 = 4, so the second bar starts there: bar start 4, bar count 1.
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

//==============================================================================
// Plan: the processor as a host gets it, with the settings that apply before
// the first sample (state, preset, then --set, each refining the one before).
std::unique_ptr<juce::AudioProcessor> makeProcessor (const Options& o, int channels)
{
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* processor = dynamic_cast<VornProcessor*> (plugin.get());
    if (processor == nullptr)
        fail (fileError, "the plug-in factory did not return a VORN XY processor");

    if (o.stateFile.isNotEmpty())
    {
        const auto data = readSmallFile (o.stateFile, "state file", 16u << 20);
        if (data.empty() || ! processor->loadState (data.data(), (int) data.size()))
            fail (fileError, quoted (o.stateFile) + " is not a VORN XY state file");
    }
    if (o.hasPreset)
        processor->selectPreset (presetIndex (o.preset));
    for (const auto& s : resolveParameters (o.sets))
        processor->setParameter (s.id, s.from);

    const auto channelSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
        fail (fileError, "the processor refuses a " + juce::String (channels == 1 ? "mono" : "stereo") + " layout");
    return plugin;
}

//==============================================================================
// Run: the block loop.
struct Levels
{
    double sumSquares = 0.0, engagedSquares = 0.0;
    juce::int64 engagedFrames = 0;
    float peak = 0.0f;

    void add (const juce::AudioBuffer<float>& block, bool engaged)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* s = block.getReadPointer (c);
            double squares = 0.0;
            for (int i = 0; i < block.getNumSamples(); ++i)
                squares += (double) s[i] * (double) s[i];
            sumSquares += squares;
            if (engaged)
                engagedSquares += squares;
            peak = std::max (peak, block.getMagnitude (c, 0, block.getNumSamples()));
        }
        if (engaged)
            engagedFrames += block.getNumSamples();
    }
};

/** The MIDI file's events, fed into each block in time order. */
class MidiFeed
{
public:
    explicit MidiFeed (std::unique_ptr<MidiFileReader> r) : reader (std::move (r)) { pending = reader != nullptr && reader->next (event); }

    /** Every event due by pos, into the block's buffer at its first sample. */
    void feed (juce::int64 pos, juce::MidiBuffer& buffer)
    {
        for (; pending && event.sample <= pos; pending = reader->next (event))
            append (buffer);
    }

    juce::int64 next() const { return pending ? event.sample : Schedule::never; }
    bool left() const { return pending; }

private:
    // MidiBuffer::addEvent walks the buffer from its start to find the place
    // of each event, so n events at one sample would cost n squared. Events
    // come here in time order and all sit at the block's first sample, where
    // addEvent would put each after the last: appended in its format (time,
    // size, bytes) they cost their size.
    void append (juce::MidiBuffer& buffer)
    {
        const int size = std::min (event.size, juce::MidiMessage::getMessageLengthFromFirstByte (event.bytes[0]));
        if (size <= 0 || (event.bytes[0] & 0x80) == 0)
            return;
        juce::uint8 entry[sizeof (juce::int32) + sizeof (juce::uint16) + 3] {};
        const juce::int32 time = 0;
        const auto length = (juce::uint16) size;
        std::memcpy (entry, &time, sizeof (time));
        std::memcpy (entry + sizeof (time), &length, sizeof (length));
        std::memcpy (entry + sizeof (time) + sizeof (length), event.bytes, (size_t) size);
        buffer.data.addArray (&entry[0], (int) (sizeof (time) + sizeof (length)) + size);
    }

    std::unique_ptr<MidiFileReader> reader;
    TimedMidi event {};
    bool pending = false;
};

struct Run
{
    VornProcessor& processor;
    AudioReader& reader;
    const Schedule& schedule;
    MidiFeed& midi;
    Delivery& delivery;
    const ProgressCallback& progress;
    RenderResult& result;
    juce::String input;
    juce::int64 declared, tail;
    int block;

    juce::int64 inputLength = std::numeric_limits<juce::int64>::max();
    bool inputEnded = false;
    Levels levels;

    juce::int64 total() const { return inputLength == std::numeric_limits<juce::int64>::max() ? inputLength : inputLength + tail; }

    /** The frames from pos up to the next event, read from the input (silence
        past its end); fewer when the input ends early. */
    int readBlock (juce::AudioBuffer<float>& storage, juce::int64 pos, juce::int64 end)
    {
        int n = (int) (end - pos);
        for (int c = 0; c < storage.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (storage.getWritePointer (c), n);
        if (inputEnded || pos >= inputLength)
            return n;
        const int wanted = (int) std::min ((juce::int64) n, inputLength - pos);
        const int got = reader.read (storage.getArrayOfWritePointers(), wanted);
        if (got == wanted)
            return n;
        inputEnded = true;
        if (declared > 0)
            result.warnings.add (quoted (input) + " ended after " + juce::String (pos + got) + " of the " + juce::String (declared)
                                 + " frames its header declares");
        inputLength = pos + got;
        if (inputLength == 0)
            fail (fileError, quoted (input) + " holds no audio");
        return (int) std::max ((juce::int64) 0, std::min (end, total()) - pos);
    }

    /** The processor reads its parameters once per block, so a block ends
        where the next write or MIDI event begins. */
    juce::int64 blockEnd (juce::int64 pos) const
    {
        return std::min ({ pos + (juce::int64) block, total(), schedule.nextAfter (pos), std::max (midi.next(), pos + 1) });
    }

    juce::int64 play (SongTransport& transport)
    {
        auto* engage = processor.parameters.getRawParameterValue (ParamId::engage);
        juce::AudioBuffer<float> storage (reader.channels(), block);
        juce::MidiBuffer midiBuffer;
        midiBuffer.ensureSize (4096);

        juce::int64 pos = 0;
        while (pos < total())
        {
            for (const auto& w : schedule.writesAt (pos))
                processor.setParameter (w.id, w.value);
            midi.feed (pos, midiBuffer);

            const int n = readBlock (storage, pos, blockEnd (pos));
            if (n == 0)
                break;
            juce::AudioBuffer<float> frames (storage.getArrayOfWritePointers(), storage.getNumChannels(), n);
            transport.sample = pos;
            processor.processBlock (frames, midiBuffer);
            midiBuffer.clear();

            levels.add (frames, engage->load() > 0.5f);
            delivery.write (frames.getArrayOfReadPointers(), n);
            pos += n;
            if (progress)
                progress (pos, total() == std::numeric_limits<juce::int64>::max() ? -1 : total(), reader.sampleRate());
        }
        return pos;
    }
};

void summarise (RenderResult& result, const Levels& levels, juce::int64 frames, double rate, int channels)
{
    result.seconds = (double) frames / rate;
    result.sampleRate = rate;
    result.channels = channels;
    const double samples = (double) frames * channels;
    result.peak = levels.peak;
    result.rms = samples > 0 ? std::sqrt (levels.sumSquares / samples) : 0.0;
    result.engagedSeconds = (double) levels.engagedFrames / rate;
    result.engagedRms = levels.engagedFrames > 0 ? std::sqrt (levels.engagedSquares / ((double) levels.engagedFrames * channels)) : 0.0;
}
} // namespace

// Full scale 1.0 reads as 0 dB and 0.5 as -6.02 dB. Zero gets its own text because its logarithm
// is not finite.
juce::String decibels (double linear)
{
    return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 2) + " dBFS" : juce::String ("-inf dBFS");
}

//==============================================================================
RenderResult renderFile (const Options& o, const juce::String& input, const juce::String& output, const ProgressCallback& progress)
{
    RenderResult result;
    result.output = output;

    // Plan.
    const auto destination = planOutput (output);
    refuseInputs (destination, { { input, "input file" }, { o.stateFile, "state file" }, { o.midiFile, "MIDI file" } });
    result.outputIsStdout = destination.toStdout;
    const auto format = chooseOutputFormat (o.format, output);
    auto reader = AudioReader::fromFile (openInput (input, "input"), input, o.block);
    const int channels = reader->channels();
    const double rate = reader->sampleRate();
    if (! reader->warning().isEmpty())
        result.warnings.add (reader->warning());
    auto plugin = makeProcessor (o, channels);
    auto& processor = dynamic_cast<VornProcessor&> (*plugin);
    MidiFeed midi (o.midiFile.isNotEmpty() ? std::make_unique<MidiFileReader> (readSmallFile (o.midiFile, "MIDI file", 256u << 20), rate, o.midiFile)
                                           : nullptr);
    const juce::int64 declared = reader->declaredLength(), tail = Schedule::toSample (o.tail, rate);
    if (declared == 0)
        fail (fileError, quoted (input) + " holds no audio");

    // Schedule: every time must fall within the render, when its length is known.
    const Schedule schedule (o, resolveParameters (o.automation), rate, declared > 0 ? (double) declared / rate + o.tail : -1.0, input);
    result.warnings.addArray (schedule.warnings());

    // Run, into the delivery.
    Delivery delivery (destination, format, rate, channels, o.block, declared > 0 && tail < Schedule::never - declared ? declared + tail : -1);
    processor.setRateAndBufferSizeDetails (rate, o.block);
    SongTransport transport;
    transport.bpm = o.tempo;
    transport.sampleRate = rate;
    if (o.tempo > 0.0)
        processor.setPlayHead (&transport);
    processor.prepareToPlay (rate, o.block);

    const auto started = std::chrono::steady_clock::now();
    Run run { processor, *reader, schedule, midi, delivery, progress, result, input, declared, tail, o.block, declared > 0 ? declared : std::numeric_limits<juce::int64>::max(), false, {} };
    const auto frames = run.play (transport);
    processor.releaseResources();

    if (schedule.stepsFrom (frames) || midi.left())
        result.warnings.add ("events at or after the end of the render (" + juce::String ((double) frames / rate, 3) + " s) were not played");
    if (delivery.clippedSamples() > 0)
        result.warnings.add (juce::String (delivery.clippedSamples()) + " samples clipped in the " + format.name() + " output");

    // Deliver.
    delivery.complete();
    result.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.format = format.name();
    summarise (result, run.levels, frames, rate, channels);
    return result;
}
} // namespace vorn::render
