// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Tests of vorn-xy-render through the built binary: each test writes its
// fixtures into a fresh directory, runs the tool as a child process and reads
// back what it wrote.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pty.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

struct Wav
{
    double rate = 0;
    int bits = 0;
    Channels data;
    size_t length() const { return data.empty() ? 0 : data[0].size(); }
};

void writeWav (const juce::File& file, double rate, int bits, const Channels& data)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) data.size(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();

    std::vector<const float*> pointers;
    for (const auto& c : data)
        pointers.push_back (c.data());
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) data.size(), (int) data[0].size()));
}

Wav readWav (const juce::File& file)
{
    Wav result;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return result;

    result.rate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        result.data.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return result;
}

/** A guitar-like test signal: two partials and some noise, with a stretch of
    exact digital silence, deterministic. */
Channels testSignal (int channels, double rate, double seconds, double silenceFrom, double silenceTo, double level = 1.0)
{
    const auto n = (size_t) std::llround (seconds * rate);
    Channels data ((size_t) channels, std::vector<float> (n));
    juce::Random random (1234);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const bool silent = t >= silenceFrom && t < silenceTo;
        for (int c = 0; c < channels; ++c)
            data[(size_t) c][i] = silent ? 0.0f
                                         : (float) level * (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 3.0 * c) * t)
                                                    + 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)
                                                    + 0.05 * (random.nextFloat() - 0.5f));
    }
    return data;
}

//==============================================================================
// Hand-built files, for the shapes a writer would never make.
void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }

juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, juce::int64 declared = -1)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    put32 (out, (juce::uint32) (declared >= 0 ? declared : (juce::int64) body.getSize()));
    out << body;
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock fmtChunk (int tag, int channels, int rate, int bits, int align = 0)
{
    align = align > 0 ? align : channels * bits / 8;
    juce::MemoryOutputStream out;
    put16 (out, tag);
    put16 (out, channels);
    put32 (out, (juce::uint32) rate);
    put32 (out, (juce::uint32) ((juce::int64) rate * align));
    put16 (out, align);
    put16 (out, bits);
    return chunk ("fmt ", out.getMemoryBlock());
}

/** A RIFF WAVE file of the given chunks; riffSize -1 for the true size. */
juce::MemoryBlock riff (const std::vector<juce::MemoryBlock>& chunks, juce::int64 riffSize = -1)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (const auto& c : chunks)
        body << c;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    put32 (out, (juce::uint32) (riffSize >= 0 ? riffSize : (juce::int64) body.getDataSize()));
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

/** 16-bit mono PCM samples of a ramp, and the floats they stand for. */
juce::MemoryBlock pcm16 (int frames, std::vector<float>* values = nullptr)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
    {
        const int v = (i * 37) % 20000 - 10000;
        put16 (out, v);
        if (values != nullptr)
            values->push_back ((float) v / 32768.0f);
    }
    return out.getMemoryBlock();
}


/** A MIDI file from raw track bytes, with the header's division. */
juce::MemoryBlock midiFile (int division, const std::vector<std::vector<juce::uint8>>& tracks, juce::int64 declaredLength = -1)
{
    juce::MemoryOutputStream out;
    auto be32 = [&out] (juce::uint32 v) { out.writeIntBigEndian ((int) v); };
    out.write ("MThd", 4);
    be32 (6);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian ((short) tracks.size());
    out.writeShortBigEndian ((short) division);
    for (const auto& t : tracks)
    {
        out.write ("MTrk", 4);
        be32 ((juce::uint32) (declaredLength >= 0 ? declaredLength : (juce::int64) t.size()));
        out.write (t.data(), t.size());
    }
    return out.getMemoryBlock();
}

void save (const juce::File& f, const juce::MemoryBlock& data) { ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize())); }

//==============================================================================
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs the tool in a directory, with stdout and stderr into one file. */
class Child
{
public:
    Child (const juce::File& directory, const juce::StringArray& args)
    {
        logFile = directory.getParentDirectory().getChildFile (directory.getFileName() + ".log");
        std::vector<std::string> strings { VORN_RENDER_BINARY };
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        const auto dir = directory.getFullPathName().toStdString();
        const auto log = logFile.getFullPathName().toStdString();

        pid = ::fork();
        if (pid == 0)
        {
            const int fd = ::open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir (dir.c_str()) != 0)
                ::_exit (126);
            ::dup2 (fd, 1);
            ::dup2 (fd, 2);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }

    ~Child()
    {
        if (pid > 0 && ! waited)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
        logFile.deleteFile();
    }

    void signal (int sig) { ::kill (pid, sig); }

    RunResult wait()
    {
        RunResult r;
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        waited = true;
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        r.output = logFile.loadFileAsString();
        return r;
    }

private:
    pid_t pid = -1;
    bool waited = false;
    juce::File logFile;
};

RunResult render (const juce::File& directory, const juce::StringArray& args)
{
    Child child (directory, args);
    return child.wait();
}

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CTest runs the tests of this file as parallel processes: the process
        // ID keeps their directories apart.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("vorn-render-test-" + juce::String ((int) ::getpid()) + "-"
                                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        dir.deleteRecursively();
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const char* name) const { return dir.getChildFile (name); }

    RunResult run (const juce::StringArray& args) const { return render (dir, args); }

    juce::File dir;
};

//==============================================================================
// The gate fade after a hold. The engine glides its gate toward 0 as
// s <- s + a (0 - s), a = 1 - exp (-1 / (18 ms * rate)), so after the release
// the wet share is m = y * mix * s <= y * mix * (1 - a)^t. The output is
// gain * (dry (1 - m) + tone m) with |tone| <= 1 (a saturated, low-passed signal),
// so |out - gain dry| <= gain m (|dry| + 1). Once m (|dry| + 1) is below half a
// unit in the last place of dry, 1 - m rounds to 1 and tone m vanishes in the
// sum: the sample is bit-identical. With y * mix = 0.5625 that takes about 17
// time constants (0.30 s) near full scale, 24 (0.44 s) for a sample of 2^-12,
// 26 (0.48 s) for one 16-bit step and 32 (0.58 s) for one 24-bit step.
// Under flush-to-zero the glide never reaches 0: a s underflows once
// s < FLT_MIN / a (about 1e-35 at 48 kHz) and s stays there, so samples that
// are exactly 0 in the input keep a residue of order 1e-37 until the next
// prepare. The check below therefore applies the bound with that floor and
// demands identity wherever the bound is below half an ulp.
struct HoldCase
{
    const char* name;
    int channels;
    double rate;
    juce::StringArray options;
    std::vector<std::pair<double, double>> holds; // seconds
    float gain;                                   // the output level as a factor
    float wetScale;                               // y * mix
};

void checkHold (const HoldCase& hc, const Channels& dry, const Wav& out)
{
    const double fs = hc.rate;
    const float a = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));
    const double floorShare = (double) FLT_MIN / (double) a;

    std::vector<std::pair<size_t, size_t>> spans;
    for (const auto& [s, e] : hc.holds)
        spans.emplace_back ((size_t) std::llround (s * fs), (size_t) std::llround (e * fs));

    size_t firstDifference = SIZE_MAX;
    size_t settledChecked = 0;

    for (size_t c = 0; c < dry.size(); ++c)
    {
        std::vector<size_t> differentInside (spans.size(), 0);

        for (size_t k = 0; k < dry[c].size(); ++k)
        {
            const float d = dry[c][k];
            const float expected = hc.gain * d;
            const float got = out.data[c][k];
            if (got != expected)
                firstDifference = std::min (firstDifference, k);

            // Where are we: before every hold, inside one, or after the last release?
            int inside = -1;
            size_t release = 0;
            bool released = false;
            for (size_t h = 0; h < spans.size(); ++h)
            {
                if (k >= spans[h].first && k < spans[h].second)
                    inside = (int) h;
                if (k >= spans[h].second)
                {
                    release = spans[h].second;
                    released = true;
                }
            }

            if (inside >= 0)
            {
                if (k >= spans[(size_t) inside].first + (size_t) (0.01 * fs) && got != expected)
                    ++differentInside[(size_t) inside];
                continue;
            }

            if (! released)
            {
                ASSERT_EQ (got, expected) << hc.name << ": before the first hold, channel " << c << " sample " << k;
                continue;
            }

            const double share = hc.wetScale * std::max (std::pow (1.0 - (double) a, (double) (k - release)), floorShare) * 1.05;
            const double allowed = share * (std::abs ((double) d) + 1.0);
            const double halfUlp = 0.5 * ((double) std::nextafter (std::abs (d), INFINITY) - (double) std::abs (d));

            // The plain statement of the bound: half a second after a release,
            // every sample of at least 2^-12 is back bit for bit.
            if (k - release >= (size_t) (0.5 * fs) && std::abs (d) >= 1.0f / 4096.0f)
            {
                ASSERT_EQ (got, expected) << hc.name << ": channel " << c << " sample " << k << " settled";
                ++settledChecked;
            }

            if (allowed < halfUlp)
            {
                ASSERT_EQ (got, expected) << hc.name << ": channel " << c << " sample " << k << ", "
                                          << (double) (k - release) / fs << " s after release";
            }
            else
            {
                const double slack = 2.0 * ((double) std::nextafter (std::abs (expected), INFINITY) - (double) std::abs (expected));
                ASSERT_LE (std::abs ((double) got - (double) expected), hc.gain * allowed + slack)
                    << hc.name << ": channel " << c << " sample " << k << ", " << (double) (k - release) / fs << " s after release";
            }
        }

        for (size_t h = 0; h < spans.size(); ++h)
        {
            const auto length = spans[h].second - spans[h].first - (size_t) (0.01 * fs);
            EXPECT_GT ((double) differentInside[h], 0.95 * (double) length)
                << hc.name << ": hold " << h << " should change nearly every sample";
        }
    }

    // The gate opens at exactly the held sample, whatever the block size.
    EXPECT_EQ (firstDifference, spans.front().first) << hc.name;
    EXPECT_GT (settledChecked, (size_t) (0.3 * fs)) << hc.name;
}

TEST_F (RenderTest, HoldChangesOnlyTheHeldSpanAndItsFade)
{
    const HoldCase cases[] {
        { "mono 48 kHz, default parameters, odd start", 1, 48000.0,
          { "--hold", "0.5013:1.0" }, { { 0.5013, 1.0 } }, 1.0f, 0.75f * 0.75f },
        { "stereo 44.1 kHz, preset, -12 dB, two holds, small blocks", 2, 44100.0,
          { "--preset", "Reverse cloud", "--set", "output=-12", "--block", "100", "--hold", "0.3:0.7", "--hold", "1.9:2.1" },
          { { 0.3, 0.7 }, { 1.9, 2.1 } }, ::exp10f (-12.0f / 20.0f), 0.90f * 0.85f },
    };

    for (const auto& hc : cases)
    {
        // The silence after the first hold tests the residue floor.
        const auto dry = testSignal (hc.channels, hc.rate, 2.5, 1.3, 1.5);
        writeWav (file ("in.wav"), hc.rate, 32, dry);

        auto args = juce::StringArray { "in.wav", "out.wav" };
        args.addArray (hc.options);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << hc.name << ": " << r.output;

        const auto out = readWav (file ("out.wav"));
        ASSERT_EQ (out.data.size(), (size_t) hc.channels) << hc.name;
        ASSERT_EQ (out.length(), dry[0].size()) << hc.name;
        EXPECT_EQ (out.rate, hc.rate) << hc.name;
        checkHold (hc, dry, out);
    }
}

TEST_F (RenderTest, SameCommandGivesIdenticalFiles)
{
    writeWav (file ("in.wav"), 48000.0, 24, testSignal (2, 48000.0, 1.5, 0.0, 0.0));

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (480);
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::controllerEvent (1, 20, 100), 600);
    track.addEvent (juce::MidiMessage::controllerEvent (1, 20, 10), 1200);
    midiFile.addTrack (track);
    {
        juce::FileOutputStream stream (file ("cc.mid"));
        ASSERT_TRUE (midiFile.writeTo (stream));
    }

    const juce::StringArray options { "--preset", "3", "--set", "ccY=20", "--midi", "cc.mid", "--hold", "0.2:1.2",
                                      "--pad", "0.4:0.9:0.6", "--tail", "0.5", "--format", "s24" };
    for (const char* name : { "a.wav", "b.wav" })
    {
        auto args = juce::StringArray { "in.wav", name };
        args.addArray (options);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("real time")) << r.output;
    }

    juce::MemoryBlock a, b;
    ASSERT_TRUE (file ("a.wav").loadFileAsData (a));
    ASSERT_TRUE (file ("b.wav").loadFileAsData (b));
    EXPECT_GT (a.getSize(), (size_t) 1000);
    EXPECT_TRUE (a == b);
}

// The position moves at exactly the sample of its event, whether it comes from
// the pad or from a learned controller in a MIDI file with a tempo change.
// Observed as the first sample where two renders differ that differ only in
// the event's time. The gate is latched open in Reverse, whose read position
// depends on x at once.
TEST_F (RenderTest, PadAndLearnedControllerMoveXAtTheirSample)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 1.5, 0.0, 0.0));

    // 480 ticks per quarter at 120 bpm, then 240 bpm from tick 480: tick 960 is
    // 0.5 s + 480 / 1920 s = 0.75 s, tick 1440 is 1.0 s.
    auto writeMidi = [this] (const char* name, int tick)
    {
        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (480);
        juce::MidiMessageSequence tempo, controls;
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (250000), 480);
        controls.addEvent (juce::MidiMessage::controllerEvent (3, 74, 127), tick);
        midiFile.addTrack (tempo);
        midiFile.addTrack (controls);
        juce::FileOutputStream stream (file (name));
        ASSERT_TRUE (midiFile.writeTo (stream));
    };
    writeMidi ("early.mid", 960);
    writeMidi ("late.mid", 1440);

    const juce::StringArray common { "--set", "engage=1", "--set", "mode=Reverse", "--set", "x=0.5" };

    auto renderWith = [&] (const char* out, const juce::StringArray& extra)
    {
        auto args = juce::StringArray { "in.wav", out };
        args.addArray (common);
        args.addArray (extra);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return readWav (file (out)).data.at (0);
    };

    auto firstDifference = [] (const std::vector<float>& p, const std::vector<float>& q)
    {
        for (size_t i = 0; i < std::min (p.size(), q.size()); ++i)
            if (p[i] != q[i])
                return (long) i;
        return -1L;
    };

    const auto none = renderWith ("none.wav", {});
    const auto midiEarly = renderWith ("midi-early.wav", { "--set", "ccX=74", "--midi", "early.mid" });
    const auto midiLate = renderWith ("midi-late.wav", { "--set", "ccX=74", "--midi", "late.mid" });
    const auto unlearned = renderWith ("unlearned.wav", { "--midi", "early.mid" });
    const auto padEarly = renderWith ("pad-early.wav", { "--pad", "0.75:1:0.75" });
    const auto padLate = renderWith ("pad-late.wav", { "--pad", "1.0:1:0.75" });

    EXPECT_EQ (firstDifference (midiEarly, midiLate), 36000L);
    EXPECT_EQ (firstDifference (none, midiLate), 48000L);
    EXPECT_EQ (firstDifference (padEarly, padLate), 36000L);
    EXPECT_EQ (firstDifference (none, padLate), 48000L);
    // The same move by MIDI and by the pad is the same sound.
    EXPECT_EQ (firstDifference (midiEarly, padEarly), -1L);
    // Without the learned assignment the controller does nothing.
    EXPECT_EQ (firstDifference (none, unlearned), -1L);
}

TEST_F (RenderTest, StateFileActsLikeTheSameSettings)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (2, 48000.0, 1.0, 0.0, 0.0));

    {
        VornProcessor processor;
        processor.setParameter ("mode", 2.0f);
        processor.setParameter ("window", 95.0f);
        processor.setParameter ("y", 1.0f);
        processor.setParameter ("engage", 1.0f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (file ("stutter.state").replaceWithData (state.getData(), state.getSize()));
    }

    ASSERT_EQ (run ({ "in.wav", "state.wav", "--state", "stutter.state" }).exitCode, 0);
    ASSERT_EQ (run ({ "in.wav", "set.wav", "--set", "mode=2", "--set", "window=95", "--set", "y=1", "--set", "engage=on" }).exitCode, 0);
    ASSERT_EQ (run ({ "in.wav", "dry.wav" }).exitCode, 0);

    const auto fromState = readWav (file ("state.wav"));
    EXPECT_EQ (fromState.data, readWav (file ("set.wav")).data);
    EXPECT_NE (fromState.data, readWav (file ("dry.wav")).data);
}

// Rate, channel count and format of the output; with the gate closed the
// output is the input sample for sample, also in 16 and 24 bits, and the tail
// is silence.
TEST_F (RenderTest, OutputKeepsRateChannelsAndDrySamples)
{
    struct Case
    {
        int channels;
        double rate;
        int inBits;
        const char* format;
        int outBits;
        double tail;
    };
    const Case cases[] {
        { 1, 48000.0, 16, "s16", 16, 0.0 },
        { 2, 44100.0, 24, "s24", 24, 0.25 },
        { 2, 96000.0, 32, "f32", 32, 0.0 },
        { 1, 22050.0, 24, "f32", 32, 1.0 },
    };

    for (const auto& c : cases)
    {
        // Loud enough that a conversion losing the last bit near full scale shows.
        writeWav (file ("in.wav"), c.rate, c.inBits, testSignal (c.channels, c.rate, 0.5, 0.0, 0.0, 2.6));
        const auto dry = readWav (file ("in.wav"));

        const auto r = run ({ "in.wav", "out.wav", "--format", c.format, "--tail", juce::String (c.tail) });
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto out = readWav (file ("out.wav"));
        const auto label = juce::String (c.channels) + " ch " + juce::String (c.rate) + " Hz " + c.format;
        EXPECT_EQ (out.rate, c.rate) << label;
        EXPECT_EQ (out.bits, c.outBits) << label;
        ASSERT_EQ (out.data.size(), (size_t) c.channels) << label;
        ASSERT_EQ (out.length(), dry.length() + (size_t) std::llround (c.tail * c.rate)) << label;

        for (size_t ch = 0; ch < out.data.size(); ++ch)
            for (size_t i = 0; i < out.length(); ++i)
                ASSERT_EQ (out.data[ch][i], i < dry.length() ? dry.data[ch][i] : 0.0f) << label << " sample " << i;
    }
}

//==============================================================================
// Every way a command can fail, with what must stay as it was: the fixtures
// unchanged and no output or temporary file left in the directory.
TEST_F (RenderTest, ErrorsExitNonZeroAndLeaveNothingBehind)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.3, 0.0, 0.0));
    writeWav (file ("three.wav"), 48000.0, 16, testSignal (3, 48000.0, 0.1, 0.0, 0.0));
    writeWav (file ("cd.wav"), 44100.0, 16, testSignal (1, 44100.0, 0.1, 0.0, 0.0));
    file ("text.wav").replaceWithText ("RIFF? no, just text\n");
    file ("bad.mid").replaceWithText ("MThd but not really a MIDI file");
    file ("bad.state").replaceWithText ("<VORN_XY/>");
    {
        VornProcessor processor;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        save (file ("in.state"), state);
    }
    // A controller, then (separately) the time bases that cannot work.
    const std::vector<juce::uint8> cc { 0x00, 0xb0, 20, 100, 0x00, 0xff, 0x2f, 0x00 };
    save (file ("in.mid"), midiFile (480, { cc }));
    save (file ("short-tempo.mid"), midiFile (480, { { 0x00, 0xff, 0x51, 0x02, 0x07, 0xa1, 0x00, 0xff, 0x2f, 0x00 }, cc }));
    save (file ("zero-tempo.mid"), midiFile (480, { { 0x00, 0xff, 0x51, 0x03, 0x00, 0x00, 0x00, 0x00, 0xff, 0x2f, 0x00 }, cc }));
    save (file ("smpte-zero.mid"), midiFile (0xe700, { cc }));
    save (file ("zero-division.mid"), midiFile (0, { cc }));
    save (file ("long-track.mid"), midiFile (480, { cc }, 1000));
    save (file ("no-status.mid"), midiFile (480, { { 0x00, 20, 100, 0x00, 0xff, 0x2f, 0x00 } }));
    save (file ("header-only.wav"), riff ({ fmtChunk (1, 1, 48000, 16), chunk ("data", {}) }));
    save (file ("channels-65535.wav"), riff ({ fmtChunk (1, 65535, 48000, 16, 2 * 65535), chunk ("data", pcm16 (100)) }));
    save (file ("float16.wav"), riff ({ fmtChunk (3, 1, 48000, 16), chunk ("data", pcm16 (100)) }));
    save (file ("float24.wav"), riff ({ fmtChunk (3, 1, 48000, 24), chunk ("data", pcm16 (150)) }));
    {
        // An 80-byte file whose smpl chunk claims 4 GB and 2^32 loops.
        juce::MemoryOutputStream smpl;
        for (int i = 0; i < 7; ++i)
            put32 (smpl, 0);
        put32 (smpl, 0xffffffffu);
        put32 (smpl, 0);
        save (file ("huge-smpl.wav"), riff ({ fmtChunk (1, 1, 48000, 16), chunk ("smpl", smpl.getMemoryBlock(), 0xfffffff0) }));
    }
    file ("old.wav").replaceWithText ("an earlier render");
    file ("sub").createDirectory();
    ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), true));
    {
        juce::MemoryBlock foreign;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_PLUGIN"), foreign);
        file ("foreign.state").replaceWithData (foreign.getData(), foreign.getSize());
    }

    auto snapshot = [this]
    {
        std::map<juce::String, juce::MemoryBlock> files;
        // Hidden files included: that is where a temporary output would hide.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto f = entry.getFile();
            juce::MemoryBlock content;
            if (! f.isDirectory())
                f.loadFileAsData (content);
            files[f.getRelativePathFrom (dir)] = content;
        }
        return files;
    };
    const auto before = snapshot();

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* fragment;
    };
    const Case cases[] {
        { {}, 2, "expected an input and an output file" },
        { { "in.wav" }, 2, "expected an input and an output file" },
        { { "missing.wav", "out.wav" }, 1, "No such file" },
        { { "sub", "out.wav" }, 1, "is a directory" },
        { { "text.wav", "out.wav" }, 1, "is not an audio file that can be read" },
        { { "three.wav", "out.wav" }, 1, "only mono and stereo" },
        { { "in.wav", "out.wav", "--bogus" }, 2, "unknown option '--bogus'" },
        { { "in.wav", "out.wav", "-x" }, 2, "unknown option '-x'" },
        { { "in.wav", "out.wav", "--preset" }, 2, "--preset needs a value" },
        { { "in.wav", "out.wav", "--preset", "5" }, 2, "unknown preset '5'" },
        { { "in.wav", "out.wav", "--preset", "Fast tape" }, 2, "unknown preset 'Fast tape'" },
        { { "in.wav", "out.wav", "--set", "speed=1" }, 2, "unknown parameter 'speed'" },
        { { "in.wav", "out.wav", "--set", "mix" }, 2, "expected ID=VALUE" },
        { { "in.wav", "out.wav", "--set", "mix=1.01" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "feedback=0.9" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "window=20" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "output=7" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "ccX=128" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "ccTouch=256" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "mode=4" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--set", "mode=Wobble" }, 2, "is not a number" },
        { { "in.wav", "out.wav", "--set", "ccY=7.5" }, 2, "whole number" },
        { { "in.wav", "out.wav", "--set", "x=half" }, 2, "is not a number" },
        { { "in.wav", "out.wav", "--set", "x=nan" }, 2, "is not a number" },
        { { "in.wav", "out.wav", "--hold", "2:1" }, 2, "START < END" },
        { { "in.wav", "out.wav", "--hold", "1" }, 2, "expected START:END" },
        { { "in.wav", "out.wav", "--pad", "0.1:1.5:0" }, 2, "must lie in 0..1" },
        { { "in.wav", "out.wav", "--block", "0" }, 2, "--block" },
        { { "in.wav", "out.wav", "--tail", "-1" }, 2, "--tail" },
        { { "in.wav", "out.wav", "--format", "flac,ogg" }, 2, "expected a container" },
        { { "in.wav", "out.wav", "--format", "flac,f32" }, 2, "16 or 24 bits" },
        { { "in.wav", "out.wav", "--format", "mp3,s16" }, 2, "lossy" },
        { { "in.wav", "out.m4a" }, 2, "cannot tell the format" },
        { { "cd.wav", "out.opus" }, 1, "Opus only supports" },
        { { "in.wav", "in.mid", "--state", "in.state", "--midi", "in.mid", "--format", "wav" }, 1, "refusing to overwrite the MIDI file" },
        { { "in.wav", "in.state", "--state", "in.state", "--format", "wav" }, 1, "refusing to overwrite the state file" },
        { { "in.wav", "out.wav", "--state", "" }, 2, "--state needs a file name" },
        { { "in.wav", "out.wav", "--midi", "" }, 2, "--midi needs a file name" },
        { { "in.wav", "out.wav", "--preset", "" }, 2, "--preset needs a preset" },
        { { "in.wav", "" }, 2, "empty name" },
        { { "in.wav", "newdir/" }, 2, "cannot end in '/'" },
        { { "in.wav", "out.wav", "-j", "2" }, 2, "-j applies to a batch" },
        { { "in.wav", "out.wav", "--pad", "1e15:1:1" }, 2, "beyond the end of the render" },
        { { "in.wav", "out.wav", "--hold", "0.5:1" }, 2, "beyond the end of the render" },
        { { "in.wav", "out.wav", "--at", "0.31:mix=1" }, 2, "beyond the end of the render" },
        { { "in.wav", "out.wav", "--at", "0.1:mix=1", "--tail", "1", "--ramp", "0:1.4:mix=0:1" }, 2, "beyond the end of the render" },
        { { "in.wav", "out.wav", "--at", "0.1:speed=1" }, 2, "--at: unknown parameter 'speed'" },
        { { "in.wav", "out.wav", "--at", "0.1:mode=Wobble" }, 2, "is not a number" },
        { { "in.wav", "out.wav", "--at", "0.1:feedback=0.89" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--at", "mix=1" }, 2, "expected T:ID=VALUE" },
        { { "in.wav", "out.wav", "--at", "-1:mix=1" }, 2, "must not be negative" },
        { { "in.wav", "out.wav", "--ramp", "0.2:0.1:mix=0:1" }, 2, "T1 < T2" },
        { { "in.wav", "out.wav", "--ramp", "0:0.1:mix=0" }, 2, "expected T1:T2:ID=A:B" },
        { { "in.wav", "out.wav", "--ramp", "0:0.1:ccX=0:128" }, 2, "out of range" },
        { { "in.wav", "out.wav", "--midi", "short-tempo.mid" }, 1, "tempo event shorter than 3 bytes" },
        { { "in.wav", "out.wav", "--midi", "zero-tempo.mid" }, 1, "a tempo of 0" },
        { { "in.wav", "out.wav", "--midi", "smpte-zero.mid" }, 1, "0 ticks per frame" },
        { { "in.wav", "out.wav", "--midi", "zero-division.mid" }, 1, "division of 0" },
        { { "in.wav", "out.wav", "--midi", "long-track.mid" }, 1, "runs past the end of the file" },
        { { "in.wav", "out.wav", "--midi", "no-status.mid" }, 1, "without a status byte" },
        { { "header-only.wav", "out.wav" }, 1, "holds no audio" },
        { { "channels-65535.wav", "out.wav" }, 1, "Too many channels" },
        { { "float16.wav", "out.wav" }, 1, "can be read" },
        { { "float24.wav", "out.wav" }, 1, "can be read" },
        { { "huge-smpl.wav", "out.wav" }, 1, "can be read" },
        { { "in.wav", juce::String::repeatedString ("n", 252) + ".wav" }, 1, "File name too long" },
        { { "in.wav", "out.wav", "--midi", "missing.mid" }, 1, "MIDI file 'missing.mid': No such file" },
        { { "in.wav", "out.wav", "--midi", "bad.mid" }, 1, "cannot read MIDI file" },
        { { "in.wav", "out.wav", "--state", "missing.state" }, 1, "state file 'missing.state': No such file" },
        { { "in.wav", "out.wav", "--state", "bad.state" }, 1, "is not a VORN XY state file" },
        { { "in.wav", "out.wav", "--state", "foreign.state" }, 1, "is not a VORN XY state file" },
        { { "in.wav", "old.wav", "--midi", "bad.mid" }, 1, "cannot read MIDI file" },
        { { "in.wav", "in.wav" }, 1, "refusing to overwrite the input" },
        { { "in.wav", "./sub/../in.wav" }, 1, "refusing to overwrite the input" },
        { { "in.wav", "link.wav" }, 1, "refusing to overwrite the input" },
        { { "link.wav", "in.wav" }, 1, "refusing to overwrite the input" },
        { { "in.wav", "sub" }, 1, "is a directory" },
        { { "in.wav", "nowhere/out.wav" }, 1, "no such directory" },
    };

    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        const auto label = "vorn-xy-render " + c.args.joinIntoString (" ");
        EXPECT_EQ (r.exitCode, c.exitCode) << label << "\n" << r.output;
        EXPECT_TRUE (r.output.contains (c.fragment)) << label << "\nexpected '" << c.fragment << "' in:\n" << r.output;
        EXPECT_TRUE (snapshot() == before) << label << ": files changed or left behind";
    }

    // The informational options succeed without any files.
    const auto help = run ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.contains ("usage: vorn-xy-render IN OUT")) << help.output;
    const auto list = run ({ "--list-presets" });
    EXPECT_EQ (list.exitCode, 0);
    for (const auto& p : VornProcessor::presets)
        EXPECT_TRUE (list.output.contains (p.name)) << list.output;
}

// An interrupted render removes its temporary file and leaves no output.
TEST_F (RenderTest, InterruptedRenderLeavesNothingBehind)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (2, 48000.0, 0.5, 0.0, 0.0));

    // An hour of tail keeps the render busy far longer than the test waits.
    Child child (dir, { "in.wav", "out.wav", "--tail", "3600" });

    auto hiddenFiles = [this] { return dir.findChildFiles (juce::File::findFiles, false, ".*").size(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (hiddenFiles() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_EQ (hiddenFiles(), 1) << "the render should write into one hidden temporary file";

    child.signal (SIGTERM);
    const auto r = child.wait();
    EXPECT_EQ (r.exitCode, 130) << r.output;
    EXPECT_TRUE (r.output.contains ("interrupted")) << r.output;
    EXPECT_EQ (hiddenFiles(), 0);
    EXPECT_FALSE (file ("out.wav").exists());
}

// The progress bar appears only on a terminal and only for a render that
// takes more than a second; piped output never carries it. Once the bar shows,
// the render is interrupted, which must clear the bar's line.
TEST_F (RenderTest, ProgressBarOnlyOnATerminal)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.5, 0.0, 0.0));

    const auto piped = run ({ "in.wav", "short.wav", "--tail", "2" });
    EXPECT_EQ (piped.exitCode, 0);
    EXPECT_FALSE (piped.output.containsChar ('\r')) << piped.output;

    std::vector<std::string> strings { VORN_RENDER_BINARY, "in.wav", "long.wav", "--tail", "3600" };
    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const auto where = dir.getFullPathName().toStdString();

    int master = -1;
    const pid_t pid = ::forkpty (&master, nullptr, nullptr, nullptr);
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        if (::chdir (where.c_str()) != 0)
            ::_exit (126);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    std::string seen;
    char chunk[4096];
    bool signalled = false;
    for (;;)
    {
        const auto n = ::read (master, chunk, sizeof (chunk));
        if (n <= 0)
            break; // EIO once the child has closed the terminal
        seen.append (chunk, (size_t) n);
        if (! signalled && seen.find ("\r[") != std::string::npos)
        {
            ::kill (pid, SIGTERM);
            signalled = true;
        }
    }
    ::close (master);
    int status = 0;
    ::waitpid (pid, &status, 0);

    EXPECT_TRUE (signalled) << "no progress bar in:\n" << seen;
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130) << seen;
    EXPECT_NE (seen.find ("%"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("\r\033[Kvorn-xy-render: interrupted"), std::string::npos) << seen;
    EXPECT_FALSE (file ("long.wav").exists());
}

// The committed demo clip is what the generator makes.
TEST_F (RenderTest, DemoClipMatchesItsGenerator)
{
    const auto made = file ("clip.wav");
    const auto command = juce::String (VORN_DEMO_CLIP_TOOL) + " " + made.getFullPathName().quoted();
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    juce::MemoryBlock generated, committed;
    ASSERT_TRUE (made.loadFileAsData (generated));
    ASSERT_TRUE (juce::File (VORN_DEMO_CLIP).loadFileAsData (committed));
    EXPECT_TRUE (generated == committed) << "regenerate examples/di-guitar.wav with vorn-xy-demo-clip";

    const auto clip = readWav (juce::File (VORN_DEMO_CLIP));
    EXPECT_EQ (clip.data.size(), (size_t) 1);
    EXPECT_EQ (clip.rate, 48000.0);
    EXPECT_GT (clip.length(), (size_t) 48000 * 5);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
