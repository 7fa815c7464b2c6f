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
#include "../Headless.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pty.h>
#include <set>
#include <string>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// What readWav hands back. Tests index data as channel, then sample, and compare it with ==
// against a Channels of expected floats, so equality means equal sizes and equal sample values.
// The defaults, rate 0 and no channels, stand for a file that could not be read.
struct Wav
{
    double rate = 0;
    int bits = 0;
    Channels data;
    // Takes the first channel as the measure, since readWav fills every channel from one buffer of
    // a single length; an unreadable file counts as 0 samples.
    size_t length() const { return data.empty() ? 0 : data[0].size(); }
};

// Writes a fixture through JUCE's own writer, independently of the tool under test. Needs at least
// one channel, and every channel as long as the first. The ASSERTs return from this helper only:
// the failure is recorded, but the calling test runs on.
void writeWav (const juce::File& file, double rate, int bits, const Channels& data)
{
    // A JUCE FileOutputStream opens an existing file at its end, so without this a fixture
    // rewritten under the same name, as in the loops over cases, would be appended to the earlier
    // one.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) data.size(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Once a writer exists it owns the stream and deletes it. Releasing only after the null check
    // leaves the stream with the unique_ptr when no writer could be made, so it is deleted exactly
    // once either way.
    stream.release();

    std::vector<const float*> pointers;
    for (const auto& c : data)
        pointers.push_back (c.data());
    // The WAV header gets its final sizes when the writer is destroyed at the end of this
    // function, so the file is complete only after the return.
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) data.size(), (int) data[0].size()));
}

// Decodes to float whatever the stored depth. Integer samples of 16 and 24 bits fit a float's
// 24-bit mantissa, so comparing the floats with == compares the stored samples.
Wav readWav (const juce::File& file)
{
    Wav result;
    juce::WavAudioFormat wav;
    // The flag true makes createReaderFor delete the stream itself when it finds no WAV in it; on
    // success the reader owns the stream.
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
    // Rounds to the nearest sample, so 0.3 s at 48 kHz is exactly 14400 samples, a count other
    // tests rely on.
    const auto n = (size_t) std::llround (seconds * rate);
    Channels data ((size_t) channels, std::vector<float> (n));
    // The fixed seed makes each call with the same arguments return the same samples. Silent
    // samples draw no random number, so moving the silent stretch also changes the noise after it.
    juce::Random random (1234);
    for (size_t i = 0; i < n; ++i)
    {
        // Channels differ in their first partial (110 Hz, 113 Hz, and so on) and in their noise,
        // so swapped or duplicated channels show up. The peak stays under 0.25 + 0.08 + 0.025 =
        // 0.355 times level; at level 2.6 that is 0.923, loud but below clipping.
        const double t = (double) i / rate;
        // The stretch is half open, so equal bounds, as in the many calls with 0.0 and 0.0, give
        // no silence at all.
        const bool silent = t >= silenceFrom && t < silenceTo;
        for (int c = 0; c < channels; ++c)
            data[(size_t) c][i] = silent ? 0.0f
                                         : (float) level * (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 3.0 * c) * t) + 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t) + 0.05 * (random.nextFloat() - 0.5f));
    }
    return data;
}

//==============================================================================
// Hand-built files, for the shapes a writer would never make.
void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
// JUCE's writeShort and writeInt are little-endian, as RIFF wants. The cast keeps the low 16 bits,
// so 65535 channels are stored as 0xffff.
void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }

// Builds one RIFF chunk. A declared size of 0 or more replaces only the number in the size field
// and leaves the body as it is, which is how the tests make chunks that promise more than they
// hold; -1 writes the true size.
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, juce::int64 declared = -1)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    put32 (out, (juce::uint32) (declared >= 0 ? declared : (juce::int64) body.getSize()));
    out << body;
    // RIFF chunks start at even offsets. The pad byte is not part of the size field: a 13-byte
    // body says 13 and takes up 14.
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock fmtChunk (int tag, int channels, int rate, int bits, int align = 0)
{
    // An align of 0 means packed samples: 2 channels of 16 bits give 4 bytes a frame. For 12 bits
    // the integer division would give 12 / 8 = 1, so the 12-bit case passes its container size of
    // 2 itself.
    align = align > 0 ? align : channels * bits / 8;
    juce::MemoryOutputStream out;
    put16 (out, tag);
    put16 (out, channels);
    put32 (out, (juce::uint32) rate);
    // The product is taken in 64 bits and then cut to the field's 32. With 65535 channels, 48000 *
    // 131070 is about 6.3 billion, which would overflow a signed int on the way.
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
    // The RIFF size counts everything after this field, from the WAVE tag on, so it is the file's
    // length less 8.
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
        // Steps by 37 and wraps, staying within -10000 to 9999: sample 0 is -10000, sample 540 is
        // 9980 and sample 541 falls back to -9983. Neighbouring samples always differ, so a shift
        // by one frame is noticed, and dividing by 32768 is exact in float.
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
    // MIDI files are big-endian, unlike the RIFF helpers above. The header says format 1, in which
    // the tracks play together, so a tempo track and a controller track can be separate. A
    // declaredLength of 0 or more goes into the length field of every track, whatever its true
    // size.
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

// A failed write ends only this helper; the failure is recorded and the calling test goes on
// without the fixture.
void save (const juce::File& f, const juce::MemoryBlock& data) { ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize())); }

//==============================================================================
struct RunResult
{
    // Stays -1 until wait() has filled it. A process ended by a signal is reported as 128 plus the
    // signal number, in the manner of a shell, so SIGKILL gives 137.
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** The renderer under test; VORN_RENDER_TEST_BINARY runs these tests against another build of it. */
const char* renderBinary()
{
    const char* other = std::getenv ("VORN_RENDER_TEST_BINARY");
    return other != nullptr && *other != 0 ? other : VORN_RENDER_BINARY;
}

/** Runs the tool in a directory, with stdout and stderr into one file. */
class Child
{
public:
    Child (const juce::File& directory, const juce::StringArray& args, rlim_t fileSizeLimit = RLIM_INFINITY, rlim_t openFileLimit = RLIM_INFINITY)
    {
        logFile = directory.getParentDirectory().getChildFile (directory.getFileName() + ".log");
        std::vector<std::string> strings { renderBinary() };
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
            if (fileSizeLimit != RLIM_INFINITY)
            {
                const rlimit limit { fileSizeLimit, fileSizeLimit };
                ::setrlimit (RLIMIT_FSIZE, &limit);
            }
            if (openFileLimit != RLIM_INFINITY)
            {
                const rlimit limit { openFileLimit, openFileLimit };
                ::setrlimit (RLIMIT_NOFILE, &limit);
            }
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }

    // Covers tests that leave early through an ASSERT: without the kill, a render with an hour of
    // tail would go on working in a directory that is being deleted.
    ~Child()
    {
        // After a successful wait the process ID is free for reuse, so a kill here could hit an
        // unrelated process. The flag prevents that.
        if (pid > 0 && ! waited)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
        // The log goes with the object, so its text has to be taken from the result of wait().
        logFile.deleteFile();
    }

    void signal (int sig) { ::kill (pid, sig); }
    pid_t id() const { return pid; }

    /** Waits at most this long; a child still running then is killed and reported as exit -1. */
    RunResult waitAtMost (std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                auto r = wait();
                r.exitCode = -1;
                return r;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        waited = true;
        RunResult r;
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        r.output = logFile.loadFileAsString();
        return r;
    }

    // Blocks until the child ends and reaps it, so it is to be called once. There is no timeout
    // here: a test that expects the tool to stop must first have given it a reason to.
    RunResult wait()
    {
        RunResult r;
        int status = 0;
        // A signal that reaches the test process can interrupt waitpid; only that error is
        // retried.
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        waited = true;
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        // Read after the child has exited, so the log holds everything the tool printed, stdout
        // and stderr in the order they were written.
        r.output = logFile.loadFileAsString();
        return r;
    }

private:
    pid_t pid = -1;
    bool waited = false;
    juce::File logFile;
};

// The plain case: start, wait, return. The child is destroyed after its result has been copied
// out, which also removes the log.
RunResult render (const juce::File& directory, const juce::StringArray& args)
{
    Child child (directory, args);
    return child.wait();
}

// Gives each test an empty directory that is also the tool's working directory, so command lines
// can use bare file names such as in.wav.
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
        // A crashed run that had the same process ID may have left a directory of this name
        // behind. If creating it fails, the ASSERT in SetUp makes GoogleTest skip the test body.
        dir.deleteRecursively();
        ASSERT_TRUE (dir.createDirectory());
    }

    // GoogleTest calls this after a failed ASSERT in the test body too, so failures do not pile up
    // directories.
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const char* name) const { return dir.getChildFile (name); }

    // Many tests run the tool several times in one directory. Files from an earlier run stay
    // there, so a test that checks for an output's absence has to delete it first.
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
    // One command and what it should do. The fields holds, gain and wetScale repeat by hand what
    // options asks of the tool; nothing derives one from the other, so they have to be changed
    // together.
    const char* name;
    int channels;
    double rate;
    juce::StringArray options;
    // In rising order and without overlap: checkHold takes the first entry as the first opening of
    // the gate and the latest ended entry as the last release.
    std::vector<std::pair<double, double>> holds; // seconds
    float gain;                                   // the output level as a factor
    float wetScale;                               // y * mix
};

// Sorts every sample into one of three zones and applies a different rule to each. Before the
// first hold the output must equal the scaled input; inside a hold it must nearly always differ;
// after a release it must keep to the falling bound. ASSERTs leave at the first bad sample, so one
// error does not print a message for each of many thousand samples.
void checkHold (const HoldCase& hc, const Channels& dry, const Wav& out)
{
    const double fs = hc.rate;
    const float a = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));
    const double floorShare = (double) FLT_MIN / (double) a;

    std::vector<std::pair<size_t, size_t>> spans;
    // Times become sample indices by rounding to the nearest: 0.5013 s at 48 kHz is 24062.4, so
    // the hold starts at sample 24062. The end is exclusive, the first sample after the release.
    for (const auto& [s, e] : hc.holds)
        spans.emplace_back ((size_t) std::llround (s * fs), (size_t) std::llround (e * fs));

    // SIZE_MAX means that no sample differed, so the check at the end fails for a render that left
    // everything dry.
    size_t firstDifference = SIZE_MAX;
    size_t settledChecked = 0;

    for (size_t c = 0; c < dry.size(); ++c)
    {
        std::vector<size_t> differentInside (spans.size(), 0);

        for (size_t k = 0; k < dry[c].size(); ++k)
        {
            const float d = dry[c][k];
            // Computed in float on purpose: the comparison is for identical values, and a product
            // taken in double and rounded later could differ in the last bit.
            const float expected = hc.gain * d;
            const float got = out.data[c][k];
            if (got != expected)
                firstDifference = std::min (firstDifference, k);

            // Where are we: before every hold, inside one, or after the last release?
            int inside = -1;
            // The loop below ends with the latest span that is already over. In the two-hold case
            // at 44.1 kHz a sample at 1.0 s gets release 30870 (0.7 s), and one at 2.2 s gets
            // 92610 (2.1 s).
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
                // The first 10 ms of a hold are left out of the count, 480 samples at 48 kHz; the
                // expected count further down leaves out the same stretch.
                if (k >= spans[(size_t) inside].first + (size_t) (0.01 * fs) && got != expected)
                    ++differentInside[(size_t) inside];
                // The fade bound describes the time after a release and says nothing about a
                // sample under an open gate.
                continue;
            }

            if (! released)
            {
                // Before the gate has ever opened there is no fade to allow for, so not even the
                // last bit may differ.
                ASSERT_EQ (got, expected) << hc.name << ": before the first hold, channel " << c << " sample " << k;
                continue;
            }

            // The wet share that may remain this many samples after the release, never less than
            // the residue floor, with 5 percent to spare. At the release itself it is 1.05 *
            // wetScale, about 0.59 for the default parameters; one time constant of 18 ms later it
            // is about 0.22.
            const double share = hc.wetScale * std::max (std::pow (1.0 - (double) a, (double) (k - release)), floorShare) * 1.05;
            const double allowed = share * (std::abs ((double) d) + 1.0);
            // Half the gap to the next float above |d|. For 0.25 the gap is 2^-25, so half of it
            // is about 1.5e-8. For a sample of exactly 0 it is smaller than any residue the floor
            // allows, so silent samples are always judged by the bound and never by identity.
            const double halfUlp = 0.5 * ((double) std::nextafter (std::abs (d), INFINITY) - (double) std::abs (d));

            // The plain statement of the bound: half a second after a release,
            // every sample of at least 2^-12 is back bit for bit.
            if (k - release >= (size_t) (0.5 * fs) && std::abs (d) >= 1.0f / 4096.0f)
            {
                ASSERT_EQ (got, expected) << hc.name << ": channel " << c << " sample " << k << " settled";
                // Counted so that the check at the end can tell that this rule was applied to a
                // fair number of samples.
                ++settledChecked;
            }

            if (allowed < halfUlp)
            {
                ASSERT_EQ (got, expected) << hc.name << ": channel " << c << " sample " << k << ", "
                                          << (double) (k - release) / fs << " s after release";
            }
            else
            {
                // Two units in the last place of the expected value, for the roundings in the sum
                // and in the output gain, which the bound on the wet share does not include.
                const double slack = 2.0 * ((double) std::nextafter (std::abs (expected), INFINITY) - (double) std::abs (expected));
                ASSERT_LE (std::abs ((double) got - (double) expected), hc.gain * allowed + slack)
                    << hc.name << ": channel " << c << " sample " << k << ", " << (double) (k - release) / fs << " s after release";
            }
        }

        for (size_t h = 0; h < spans.size(); ++h)
        {
            // For the hold from sample 24062 to 48000 this is 23938 - 480 = 23458 samples, of
            // which more than 22285 must differ. Not all can be asked for, since a wet sample may
            // happen to equal the dry one.
            const auto length = spans[h].second - spans[h].first - (size_t) (0.01 * fs);
            EXPECT_GT ((double) differentInside[h], 0.95 * (double) length)
                << hc.name << ": hold " << h << " should change nearly every sample";
        }
    }

    // The gate opens at exactly the held sample, whatever the block size.
    EXPECT_EQ (firstDifference, spans.front().first) << hc.name;
    // Keeps the half-second rule from passing for want of samples: at least 0.3 s worth, 14400 at
    // 48 kHz, must have been late enough and loud enough to be tested, summed over the channels.
    EXPECT_GT (settledChecked, (size_t) (0.3 * fs)) << hc.name;
}

TEST_F (RenderTest, HoldChangesOnlyTheHeldSpanAndItsFade)
{
    // The last two numbers of each case are the output factor and y * mix. The default parameters
    // give 0.75 * 0.75, the named preset 0.90 * 0.85, and -12 dB is a factor of about 0.251. If
    // the defaults or that preset change, these have to follow.
    const HoldCase cases[] {
        { "mono 48 kHz, default parameters, odd start", 1, 48000.0, { "--hold", "0.5013:1.0" }, { { 0.5013, 1.0 } }, 1.0f, 0.75f * 0.75f },
        { "stereo 44.1 kHz, preset, -12 dB, two holds, small blocks", 2, 44100.0, { "--preset", "Reverse cloud", "--set", "output=-12", "--block", "100", "--hold", "0.3:0.7", "--hold", "1.9:2.1" }, { { 0.3, 0.7 }, { 1.9, 2.1 } }, ::exp10f (-12.0f / 20.0f), 0.90f * 0.85f },
    };

    for (const auto& hc : cases)
    {
        // The silence after the first hold tests the residue floor.
        const auto dry = testSignal (hc.channels, hc.rate, 2.5, 1.3, 1.5);
        // Stored as 32-bit float, so the tool reads exactly the samples in dry and the check can
        // use that array directly instead of reading the file back.
        writeWav (file ("in.wav"), hc.rate, 32, dry);

        auto args = juce::StringArray { "in.wav", "out.wav" };
        args.addArray (hc.options);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << hc.name << ": " << r.output;

        const auto out = readWav (file ("out.wav"));
        ASSERT_EQ (out.data.size(), (size_t) hc.channels) << hc.name;
        // Without --tail the render is as long as its input. checkHold indexes the output by the
        // input's positions, so this has to hold before it is called.
        ASSERT_EQ (out.length(), dry[0].size()) << hc.name;
        EXPECT_EQ (out.rate, hc.rate) << hc.name;
        checkHold (hc, dry, out);
    }
}

TEST_F (RenderTest, SameCommandGivesIdenticalFiles)
{
    // The command below combines a preset, a setting, MIDI, a hold, the pad, a tail and an integer
    // format, so a source of variation in any of them would show as differing bytes.
    writeWav (file ("in.wav"), 48000.0, 24, testSignal (2, 48000.0, 1.5, 0.0, 0.0));

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (480);
    juce::MidiMessageSequence track;
    // At 480 ticks per quarter and MIDI's default of 120 BPM, tick 600 is 0.625 s and tick 1200 is
    // 1.25 s, both inside the 1.5 s of input. The controller number matches ccY=20 in the options.
    track.addEvent (juce::MidiMessage::controllerEvent (1, 20, 100), 600);
    track.addEvent (juce::MidiMessage::controllerEvent (1, 20, 10), 1200);
    midiFile.addTrack (track);
    {
        // The inner scope closes the stream, so the MIDI file is fully on disk before the tool
        // opens it.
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
    // Two empty or cut-off files would also be equal; this makes the comparison mean something.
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
    auto writeMidi = [this] (const char* name, int tick) {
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

    auto renderWith = [&] (const char* out, const juce::StringArray& extra) {
        auto args = juce::StringArray { "in.wav", out };
        args.addArray (common);
        args.addArray (extra);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return readWav (file (out)).data.at (0);
    };

    auto firstDifference = [] (const std::vector<float>& p, const std::vector<float>& q) {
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

    // In Reverse the head runs back at each frame's speed from the frame after
    // (its position at a frame is where the frames before took it), so a move
    // of X is first heard one sample after its own.
    EXPECT_EQ (firstDifference (midiEarly, midiLate), 36001L);
    EXPECT_EQ (firstDifference (none, midiLate), 48001L);
    EXPECT_EQ (firstDifference (padEarly, padLate), 36001L);
    EXPECT_EQ (firstDifference (none, padLate), 48001L);
    // The same move by MIDI and by the pad is the same sound.
    EXPECT_EQ (firstDifference (midiEarly, padEarly), -1L);
    // Without the learned assignment the controller does nothing.
    EXPECT_EQ (firstDifference (none, unlearned), -1L);
}

TEST_F (RenderTest, StateFileActsLikeTheSameSettings)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (2, 48000.0, 1.0, 0.0, 0.0));

    {
        // The state comes from the plug-in's own getStateInformation, so this also ties the tool's
        // --state to the format a host would save.
        VornProcessor processor;
        processor.setParameter (ParamId::mode, 2.0f);
        processor.setParameter (ParamId::window, 95.0f);
        processor.setParameter (ParamId::y, 1.0f);
        processor.setParameter (ParamId::engage, 1.0f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (file ("stutter.state").replaceWithData (state.getData(), state.getSize()));
    }

    ASSERT_EQ (run ({ "in.wav", "state.wav", "--state", "stutter.state" }).exitCode, 0);
    ASSERT_EQ (run ({ "in.wav", "set.wav", "--set", "mode=2", "--set", "window=95", "--set", "y=1", "--set", "engage=on" }).exitCode, 0);
    ASSERT_EQ (run ({ "in.wav", "dry.wav" }).exitCode, 0);

    const auto fromState = readWav (file ("state.wav"));
    EXPECT_EQ (fromState.data, readWav (file ("set.wav")).data);
    // Shows that the settings can be heard. If neither --state nor --set had any effect, the
    // comparison above would still hold.
    EXPECT_NE (fromState.data, readWav (file ("dry.wav")).data);
}

// A factory preset turns sync off, after a state that had it on: the render
// plays the preset's own window, as it does from the defaults.
TEST_F (RenderTest, AFactoryPresetPlaysItsOwnWindowAfterASyncedState)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 1.5, 0.0, 0.0));
    {
        VornProcessor processor;
        processor.setParameter (ParamId::sync, 1.0f);
        processor.setParameter (ParamId::division, 6.0f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE (file ("synced.state").replaceWithData (state.getData(), state.getSize()));
    }
    const juce::StringArray common { "--tempo", "100", "--set", "engage=1", "--preset", "Broken arcade" };
    auto render = [&] (const char* out, const juce::StringArray& options) {
        juce::StringArray args { "in.wav", out };
        args.addArray (options);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return readWav (file (out)).data;
    };
    auto fromState = juce::StringArray { "--state", "synced.state" };
    fromState.addArray (common);
    auto synced = fromState;
    synced.addArray ({ "--set", "sync=1" }); // --set comes after the preset
    const auto plain = render ("plain.wav", common);
    EXPECT_EQ (render ("state.wav", fromState), plain);
    EXPECT_NE (render ("synced.wav", synced), plain);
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
    // In every case the output format can hold the input's samples exactly, as 32-bit float holds
    // 24-bit integers, so the test may ask for equality and not just closeness.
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
        // Writing at 16 or 24 bits rounds the generated signal, so the reference is what the file
        // holds and not what testSignal returned.
        const auto dry = readWav (file ("in.wav"));

        const auto r = run ({ "in.wav", "out.wav", "--format", c.format, "--tail", juce::String (c.tail) });
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto out = readWav (file ("out.wav"));
        const auto label = juce::String (c.channels) + " ch " + juce::String (c.rate) + " Hz " + c.format;
        EXPECT_EQ (out.rate, c.rate) << label;
        EXPECT_EQ (out.bits, c.outBits) << label;
        ASSERT_EQ (out.data.size(), (size_t) c.channels) << label;
        // The tail is rounded to whole samples and added to the input: 0.5 s and 0.25 s at 44.1
        // kHz are 22050 + 11025 = 33075. Past the input's end the expected sample is 0.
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
    // This file lasts 0.3 s, and the cases about the end of the render count on it: an event at
    // 0.31 s is too late, and with a tail of 1 s the end moves to 1.3 s, so a ramp up to 1.4 s
    // still is.
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.3, 0.0, 0.0));
    writeWav (file ("three.wav"), 48000.0, 16, testSignal (3, 48000.0, 0.1, 0.0, 0.0));
    writeWav (file ("cd.wav"), 44100.0, 16, testSignal (1, 44100.0, 0.1, 0.0, 0.0));
    file ("text.wav").replaceWithText ("RIFF? no, just text\n");
    file ("bad.mid").replaceWithText ("MThd but not really a MIDI file");
    // Plain XML without the binary wrapper that copyXmlToBinary puts around a saved state. The
    // foreign state further down has the wrapper but another root tag, so the two are turned away
    // for different reasons.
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
    // A division with its top bit set gives the time base as frames per second and ticks per frame
    // instead of ticks per quarter; here the ticks per frame are 0, which leaves no usable length
    // for a tick.
    save (file ("smpte-zero.mid"), midiFile (0xe700, { cc }));
    save (file ("zero-division.mid"), midiFile (0, { cc }));
    // The track length claims 1000 bytes while only the few bytes of cc follow.
    save (file ("long-track.mid"), midiFile (480, { cc }, 1000));
    // An event may leave out its status byte only when an earlier event set one. This track begins
    // with data bytes, so there is nothing to carry over.
    save (file ("no-status.mid"), midiFile (480, { { 0x00, 20, 100, 0x00, 0xff, 0x2f, 0x00 } }));
    save (file ("header-only.wav"), riff ({ fmtChunk (1, 1, 48000, 16), chunk ("data", {}) }));
    save (file ("channels-65535.wav"), riff ({ fmtChunk (1, 65535, 48000, 16, 2 * 65535), chunk ("data", pcm16 (100)) }));
    save (file ("float16.wav"), riff ({ fmtChunk (3, 1, 48000, 16), chunk ("data", pcm16 (100)) }));
    // 150 values of 2 bytes are 300 bytes, a whole number of frames at 3 bytes a sample, so the
    // sample format is the only odd thing about the file.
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
    // The old.wav case checks that a run which fails later, here on its MIDI file, has not already
    // touched an existing output.
    file ("old.wav").replaceWithText ("an earlier render");
    file ("sub").createDirectory();
    // In JUCE the file the method is called on is the target and the argument is the link, so
    // link.wav points at in.wav. The cases use it as input and as output.
    ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), true));
    {
        juce::MemoryBlock foreign;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_PLUGIN"), foreign);
        file ("foreign.state").replaceWithData (foreign.getData(), foreign.getSize());
    }

    // Maps each path below the directory to its contents. Directories are listed with an empty
    // string, so one that is created or removed changes the result as well.
    auto snapshot = [this] {
        // Bytes as strings: the framework's MemoryBlock copies and compares an
        // empty block through null pointers (memcpy, memcmp).
        std::map<juce::String, std::string> files;
        // Hidden files included: that is where a temporary output would hide.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto f = entry.getFile();
            juce::MemoryBlock content;
            if (! f.isDirectory())
                f.loadFileAsData (content);
            files[f.getRelativePathFrom (dir)] = std::string (content.begin(), content.end());
        }
        return files;
    };
    // Taken once, after the last fixture is made. Fixtures added below this would count as files
    // left behind.
    const auto before = snapshot();

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* fragment;
    };
    // The cases follow one rule for the exit status: 2 when the command line itself is wrong, such
    // as an unknown option, a value out of range or an event past the end, and 1 when the command
    // is well formed but a file cannot be read or written.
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
        { { "in.wav", "out.wav", "--tempo", "0" }, 2, "--tempo" },
        { { "in.wav", "out.wav", "--tempo", "nan" }, 2, "--tempo" },
        { { "in.wav", "out.wav", "--tempo", "-120" }, 2, "--tempo" },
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
        // EXPECT and not ASSERT, so one run reports every failing case. A case that leaves
        // something behind will also fail the snapshot check of the cases after it.
        EXPECT_EQ (r.exitCode, c.exitCode) << label << "\n"
                                           << r.output;
        EXPECT_TRUE (r.output.contains (c.fragment)) << label << "\nexpected '" << c.fragment << "' in:\n"
                                                     << r.output;
        EXPECT_TRUE (snapshot() == before) << label << ": files changed or left behind";
    }

    // A name at the length limit is written: the temporary name is short.
    const auto longest = juce::String::repeatedString ("n", 251) + ".wav";
    // 251 characters and the extension make 255, the usual limit for a file name on Linux; the
    // 256-character name in the table is one too long. A temporary name formed by adding to the
    // output's name would fail here.
    const auto atLimit = run ({ "in.wav", longest });
    EXPECT_EQ (atLimit.exitCode, 0) << atLimit.output;
    // 0.3 s at 48 kHz, the whole input.
    EXPECT_EQ (readWav (file (longest.toRawUTF8())).length(), (size_t) 14400);

    // The informational options succeed without any files.
    const auto help = run ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.contains ("usage: vorn-xy-render IN OUT")) << help.output;
    const auto list = run ({ "--list-presets" });
    EXPECT_EQ (list.exitCode, 0);
    // Goes through the processor's own table, so a new preset is covered without a change here.
    for (const auto& p : VornProcessor::presets)
        EXPECT_TRUE (list.output.contains (p.name)) << list.output;
}

// An interrupted render removes its temporary file and leaves no output,
// whichever signal ends it.
TEST_F (RenderTest, InterruptedRenderLeavesNothingBehind)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (2, 48000.0, 0.5, 0.0, 0.0));
    auto hiddenFiles = [this] { return dir.findChildFiles (juce::File::findFiles, false, ".*").size(); };

    for (const int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM })
    {
        // An hour of tail keeps the render busy far longer than the test waits.
        Child child (dir, { "in.wav", "out.wav", "--tail", "3600" });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (hiddenFiles() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_EQ (hiddenFiles(), 1) << "the render should write into one hidden temporary file";
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        child.signal (sig);
        const auto r = child.wait();
        EXPECT_EQ (r.exitCode, 130) << sig << ": " << r.output;
        EXPECT_TRUE (r.output.contains ("interrupted")) << r.output;
        EXPECT_EQ (hiddenFiles(), 0) << sig;
        EXPECT_FALSE (file ("out.wav").exists()) << sig;
    }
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

    std::vector<std::string> strings { renderBinary(), "in.wav", "long.wav", "--tail", "3600" };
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

    EXPECT_TRUE (signalled) << "no progress bar in:\n"
                            << seen;
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130) << seen;
    EXPECT_NE (seen.find ("%"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("\r\033[Kvorn-xy-render: interrupted"), std::string::npos) << seen;
    EXPECT_FALSE (file ("long.wav").exists());
}

//==============================================================================
// The same processor driven here, with its parameter writes at exact samples:
// what the renderer must match bit for bit.
struct TimedWrite
{
    // The position, counted from the start of the input, at which the value is already in force:
    // the sample at this index is the first one processed with it.
    juce::int64 sample;
    const char* id;
    float value;
};

// Renders like a host that automates sample by sample: it cuts the audio into blocks so that each
// write falls on a block's first sample. Input must have one or two channels, and writes at or
// after its end are never applied. No tail is added.
Channels renderInProcess (const Channels& input, double rate, std::vector<TimedWrite> writes,
                          const std::vector<std::pair<const char*, float>>& sets = {}, int blockSize = 512)
{
    VornProcessor processor;
    // Applied before prepareToPlay, so the processor starts out with these values, whereas the
    // timed writes reach it while it runs.
    for (const auto& [id, v] : sets)
        processor.setParameter (id, v);
    const int channels = (int) input.size();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Stable, so writes at the same sample keep the order they were given in and the last one
    // wins.
    std::stable_sort (writes.begin(), writes.end(), [] (const TimedWrite& a, const TimedWrite& b) { return a.sample < b.sample; });
    Channels out = input;
    const auto n = (juce::int64) input[0].size();
    size_t next = 0;
    juce::MidiBuffer midi;
    for (juce::int64 pos = 0; pos < n;)
    {
        // Applies every write that is due before the block is processed. Afterwards the next write
        // lies strictly ahead of pos, so the block below has at least one sample and the loop
        // always moves on.
        while (next < writes.size() && writes[next].sample <= pos)
        {
            processor.setParameter (writes[next].id, writes[next].value);
            ++next;
        }
        // A block ends at the usual size, at the end of the input or at the next write, whichever
        // comes first. With blocks of 512 and a write at 19200, the block that starts at 18944 is
        // cut to 256 samples.
        auto end = std::min (pos + blockSize, n);
        if (next < writes.size())
            end = std::min (end, writes[next].sample);
        float* pointers[2] {};
        for (int c = 0; c < channels; ++c)
            pointers[c] = out[(size_t) c].data() + pos;
        // The buffer only refers to the samples in out, so processBlock changes them in place and
        // nothing has to be copied back.
        juce::AudioBuffer<float> block (pointers, channels, (int) (end - pos));
        processor.processBlock (block, midi);
        pos = end;
    }
    return out;
}

// Holds from time 0, overlapping, nested and touching holds open and close
// the gate at exactly their samples: the render equals the processor driven
// with the merged spans, and differs from one that releases a sample early.
TEST_F (RenderTest, HoldsMatchAnInProcessRunToTheSample)
{
    struct Case
    {
        const char* name;
        double rate;
        juce::StringArray holds;
        // Written out by hand, so the merging under test is not checked with a copy of itself. For
        // 0.1:0.3 and 0.3:0.5 at 44.1 kHz the gate has to stay open from 4410 to 22050, with no
        // gap at 13230; 0.60001 s is 26460.4 and rounds to 26460.
        std::vector<std::pair<juce::int64, juce::int64>> spans; // merged, in samples
    };
    const Case cases[] {
        { "from time 0", 48000.0, { "0:0.4" }, { { 0, 19200 } } },
        { "overlapping", 48000.0, { "0.3:0.7", "0.1:0.5" }, { { 4800, 33600 } } },
        { "nested", 48000.0, { "0.1:0.9", "0.3:0.5" }, { { 4800, 43200 } } },
        { "touching, then apart", 44100.0, { "0.1:0.3", "0.3:0.5", "0.60001:0.8" }, { { 4410, 22050 }, { 26460, 35280 } } },
    };

    for (const auto& c : cases)
    {
        const auto dry = testSignal (2, c.rate, 1.0, 0.0, 0.0);
        writeWav (file ("in.wav"), c.rate, 32, dry);
        // The tool runs in blocks of 300 and the reference in blocks of 512, so equal output also
        // shows that the block size has no influence on the sound.
        juce::StringArray args { "in.wav", "out.wav", "--set", "mode=Reverse", "--block", "300" };
        for (const auto& h : c.holds)
            args.addArray ({ "--hold", h });
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << c.name << ": " << r.output;
        const auto out = readWav (file ("out.wav")).data;

        // The second list releases each hold one sample sooner. Its render must not match, which
        // proves that the comparison would notice an error of a single sample.
        std::vector<TimedWrite> writes, early;
        for (const auto& [on, off] : c.spans)
        {
            writes.push_back ({ on, ParamId::engage, 1.0f });
            writes.push_back ({ off, ParamId::engage, 0.0f });
            early.push_back ({ on, ParamId::engage, 1.0f });
            early.push_back ({ off - 1, ParamId::engage, 0.0f });
        }
        EXPECT_TRUE (out == renderInProcess (dry, c.rate, writes, { { ParamId::mode, 1.0f } })) << c.name;
        EXPECT_FALSE (out == renderInProcess (dry, c.rate, early, { { ParamId::mode, 1.0f } })) << c.name << ": a release one sample early";
    }
}

// --at and --ramp act as host automation does, at exact samples.
TEST_F (RenderTest, AtAndRampWriteParametersAtTheirSamples)
{
    const double rate = 48000.0;
    const auto dry = testSignal (1, rate, 1.0, 0.0, 0.0);
    writeWav (file ("in.wav"), rate, 32, dry);

    // The --at options are deliberately out of time order, and two of them fall on the same
    // sample. The tool has to sort them by time while keeping the command's order among equals.
    const auto r = run ({ "in.wav", "out.wav", "--set", "engage=on", "--at", "0.5:mode=Stutter", "--at", "0.25:mode=1",
                          "--ramp", "0.2:0.6:feedback=0:0.88", "--at", "0.7:output=-3", "--at", "0.7:output=-6",
                          "--at", "0.4:feedback=0.1" }); // the later write at one sample wins
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto out = readWav (file ("out.wav")).data;

    // Builds the reference for a given start of the Stutter mode, so that the same writes with
    // that one moved from 24000 to 24001 can serve as the counter-check.
    auto expected = [&] (juce::int64 stutterAt) {
        // 0.25 s, 0.5 s and 0.7 s at 48 kHz. The -3 dB write is left out because -6 dB replaces it
        // at the same sample before any audio is processed. The list need not be sorted, as
        // renderInProcess does that.
        std::vector<TimedWrite> w { { 12000, ParamId::mode, 1.0f }, { stutterAt, ParamId::mode, 2.0f }, { 33600, ParamId::output, -6.0f } };
        // The ramp: a write every 32 samples from 0.2 s, the last at 0.6 s exactly.
        for (juce::int64 s = 9600; s < 28800; s += 32)
            w.push_back ({ s, ParamId::feedback, s == 19200 ? 0.1f : (float) (0.88f * (double) (s - 9600) / 19200.0) });
        // 28800 is 600 steps of 32 after 9600, so the loop stops just short of it and the end
        // value is written as given, not computed. Inside the ramp, sample 19200 is step 300,
        // where the later --at puts 0.1 for 32 samples; at 19232 the ramp takes over again with
        // about 0.441.
        w.push_back ({ 28800, ParamId::feedback, 0.88f });
        return renderInProcess (dry, rate, w, { { ParamId::engage, 1.0f } });
    };
    EXPECT_TRUE (out == expected (24000));
    EXPECT_FALSE (out == expected (24001));
}

// Every value the help documents is accepted, and the first one beyond is not.
TEST_F (RenderTest, EveryDocumentedLimitIsAccepted)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.1, 0.0, 0.0));
    const auto help = run ({ "--help" }).output;

    juce::StringArray atLimits;
    int documented = 0;
    for (const auto& line : juce::StringArray::fromLines (help))
    {
        auto words = juce::StringArray::fromTokens (line.trim(), " ", "");
        words.removeEmptyStrings();
        if (! line.startsWith ("    ") || words.size() < 4 || words[2] != "to")
            continue;
        const auto id = words[0];
        const float low = words[1].getFloatValue(), high = words[3].getFloatValue();
        ++documented;
        atLimits.addArray ({ "--set", id + "=" + words[1], "--at", "0.05:" + id + "=" + words[3] });

        const auto* row = findParameter (id.toStdString());
        ASSERT_NE (row, nullptr) << line;
        const bool whole = row->stepped();
        const double step = whole ? 1.0 : 1.0e-6 * (high - low);
        for (const double beyond : { low - step, high + step })
        {
            const auto value = juce::String (beyond, 9);
            const auto r = run ({ "in.wav", "out.wav", "--set", id + "=" + value });
            EXPECT_EQ (r.exitCode, 2) << id << "=" << value << ": " << r.output;
            EXPECT_TRUE (r.output.contains ("out of range")) << id << "=" << value << ": " << r.output;
        }
    }
    EXPECT_EQ (documented, 16) << help;

    auto args = juce::StringArray { "in.wav", "out.wav" };
    args.addArray (atLimits);
    const auto r = run (args);
    EXPECT_EQ (r.exitCode, 0) << args.joinIntoString (" ") << "\n"
                              << r.output;
}

//==============================================================================
void writeWithSndfile (const juce::File& f, int format, double rate, const Channels& data)
{
    // Takes the container and the encoding as libsndfile's combined format value, which reaches
    // the formats that writeWav cannot make. All channels must be as long as the first.
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = (int) data.size();
    info.format = format;
    SNDFILE* sf = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    std::vector<float> interleaved;
    for (size_t i = 0; i < data[0].size(); ++i)
        for (const auto& c : data)
            interleaved.push_back (c[i]);
    // sf_writef_float counts frames, not single values, so both sides are the length of one
    // channel.
    EXPECT_EQ (sf_writef_float (sf, interleaved.data(), (sf_count_t) data[0].size()), (sf_count_t) data[0].size());
    // Compressed encoders may still hold audio at this point, and headers get their final sizes
    // here; the file is complete only after the close.
    sf_close (sf);
}

// Returns no channels when libsndfile cannot open the file, so a comparison of sizes or contents
// fails instead of this helper.
Channels readWithSndfile (const juce::File& f, double* rate = nullptr)
{
    SF_INFO info {};
    SNDFILE* sf = sf_open (f.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sf == nullptr)
        return {};
    if (rate != nullptr)
        *rate = info.samplerate;
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    // The header's frame count only sizes the buffer. What was really decoded may be less, and
    // only that many frames are handed on.
    const auto got = sf_readf_float (sf, interleaved.data(), info.frames);
    sf_close (sf);
    Channels data ((size_t) info.channels);
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            data[(size_t) c].push_back (interleaved[(size_t) (i * info.channels + c)]);
    return data;
}

// Pools all channels into one level. Without samples, or with silence, the result is 0, which
// turns a level comparison in decibels into minus infinity and so fails it.
double rms (const Channels& d)
{
    double sum = 0.0;
    size_t n = 0;
    for (const auto& c : d)
        for (const float v : c)
        {
            sum += (double) v * v;
            ++n;
        }
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

// Each input format reads to the samples of its WAV twin (lossless ones bit for
// bit, lossy ones by level), with the gate closed so the output is the input.
TEST_F (RenderTest, EveryInputFormatReadsLikeItsWavTwin)
{
    const double rate = 48000.0;
    const auto dry = testSignal (2, rate, 0.5, 0.0, 0.0);
    writeWithSndfile (file ("twin16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, dry);
    writeWithSndfile (file ("twin24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, dry);
    // The twins are read back from disk because writing them rounded the signal. A lossless format
    // of the same bit depth, written by the same library from the same data, should hold exactly
    // these values.
    const auto twin16 = readWithSndfile (file ("twin16.wav")), twin24 = readWithSndfile (file ("twin24.wav"));

    struct Case
    {
        const char* name;
        int format;
        // Has to have the bit depth of the format in its row, or the exact comparison below could
        // not hold.
        const Channels* twin; // null: lossy
    };
    const Case cases[] {
        { "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, &twin24 },
        { "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, &twin16 },
        { "in-ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, &twin24 },
        { "in-rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, &twin16 },
        { "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr },
        { "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, nullptr },
        { "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, nullptr },
    };
    for (const auto& c : cases)
    {
        writeWithSndfile (file (c.name), c.format, rate, dry);
        const auto r = run ({ c.name, "out.wav" });
        ASSERT_EQ (r.exitCode, 0) << c.name << ": " << r.output;
        const auto out = readWav (file ("out.wav")).data;
        ASSERT_EQ (out.size(), (size_t) 2) << c.name;
        if (c.twin != nullptr)
            EXPECT_TRUE (out == *c.twin) << c.name;
        else
            EXPECT_NEAR (20.0 * std::log10 (rms (out) / rms (dry)), 0.0, 1.0) << c.name;

        // Cut inside the header: a clear error. Cut halfway: what is there, and a
        // word about it (or, for a lossy stream with no whole page left, an error).
        juce::MemoryBlock whole;
        ASSERT_TRUE (file (c.name).loadFileAsData (whole));
        // Twelve bytes are enough to suggest a format and too few to describe any audio.
        save (file ("cut-header.bin"), juce::MemoryBlock (whole.getData(), 12));
        save (file ("cut-half.bin"), juce::MemoryBlock (whole.getData(), whole.getSize() / 2));
        // The successful render above left this file, so it has to go before its absence can say
        // anything about the failed run.
        file ("out.wav").deleteFile();
        const auto header = run ({ "cut-header.bin", "out.wav" });
        EXPECT_EQ (header.exitCode, 1) << c.name << ": " << header.output;
        EXPECT_TRUE (header.output.contains ("is not an audio file that can be read")) << c.name << ": " << header.output;
        EXPECT_FALSE (file ("out.wav").exists()) << c.name;
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << c.name;

        file ("out.wav").deleteFile();
        const auto half = run ({ "cut-half.bin", "out.wav" });
        // Which way a halved lossy file goes depends on where its pages fall. Both an error that
        // names the file and a partial render are accepted, and in the first case the checks on
        // the partial audio do not apply.
        if (c.twin == nullptr && half.exitCode == 1)
        {
            // A short lossy stream cut before its first complete page.
            EXPECT_TRUE (half.output.contains ("cut-half.bin")) << c.name << ": " << half.output;
            EXPECT_FALSE (file ("out.wav").exists()) << c.name;
            continue;
        }
        EXPECT_EQ (half.exitCode, 0) << c.name << ": " << half.output;
        EXPECT_TRUE (half.output.contains ("warning")) << c.name << ": " << half.output;
        const auto partial = readWav (file ("out.wav"));
        // Half the bytes are not half the audio in a compressed stream, so the range is wide: more
        // than a fifth of the 24000 frames, but fewer than all.
        EXPECT_GT (partial.length(), dry[0].size() / 5) << c.name;
        EXPECT_LT (partial.length(), dry[0].size()) << c.name;
    }
}

// Output formats: a 24-bit FLAC decodes to the float render within half a step;
// 16-bit AIFF likewise; the float WAV has the extensible header.
TEST_F (RenderTest, OutputFormatsDecodeToTheRender)
{
    writeWav (file ("in.wav"), 44100.0, 32, testSignal (2, 44100.0, 0.6, 0.0, 0.0));
    const juce::StringArray common { "--preset", "1", "--hold", "0.1:0.4" };
    // Runs one and the same render into different files, so what differs between them is the
    // format alone. It only records a failure; the checks that follow then find the output absent.
    auto renderTo = [&] (const char* name, const juce::StringArray& extra = {}) {
        auto args = juce::StringArray { "in.wav", name };
        args.addArray (common);
        args.addArray (extra);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << name << ": " << r.output;
    };
    renderTo ("float.wav");
    renderTo ("out.flac");
    renderTo ("out.aif", { "--format", "s16" });
    renderTo ("out.ogg");
    // The float file holds the render before any rounding to integers, which makes it the measure
    // for the other formats.
    const auto reference = readWithSndfile (file ("float.wav"));

    for (const auto& [name, bits] : { std::pair<const char*, int> { "out.flac", 24 }, { "out.aif", 16 } })
    {
        const auto decoded = readWithSndfile (file (name));
        ASSERT_EQ (decoded.size(), reference.size()) << name;
        ASSERT_EQ (decoded[0].size(), reference[0].size()) << name;
        // The step between two values is 2^(1 - bits) at full scale 1, so half of it is 2^-24 for
        // 24 bits and 2^-16 for 16. The factor 1.0001 below lets a sample lying exactly between
        // two steps pass.
        const double halfStep = std::ldexp (0.5, 1 - bits);
        for (size_t c = 0; c < decoded.size(); ++c)
            for (size_t i = 0; i < decoded[c].size(); ++i)
                ASSERT_LE (std::abs ((double) decoded[c][i] - (double) reference[c][i]), halfStep * 1.0001) << name << " sample " << i;
    }
    EXPECT_NEAR (20.0 * std::log10 (rms (readWithSndfile (file ("out.ogg"))) / rms (reference)), 0.0, 1.0);

    juce::MemoryBlock header;
    ASSERT_TRUE (file ("float.wav").loadFileAsData (header));
    const auto* bytes = static_cast<const juce::uint8*> (header.getData());
    // After the 12 bytes of the RIFF header come the chunk name, its size at offset 16 and the
    // format tag at offset 20. These offsets hold only while the fmt chunk is the first one in the
    // file.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 16), 40u) << "fmt chunk size";
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 20), 0xfffe) << "WAVE_FORMAT_EXTENSIBLE";
}

// Files with hostile metadata or lying sizes render what they hold.
TEST_F (RenderTest, HostileWavFilesGiveTheAudioTheyHold)
{
    std::vector<float> samples;
    const auto audio = pcm16 (4800, &samples);
    const Channels expected { samples };
    // XML nested 30000 levels deep, about 210 kB. A parser that calls itself for each level could
    // run out of stack on it.
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 30000; ++i)
        deep << "<a>";
    for (int i = 0; i < 30000; ++i)
        deep << "</a>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // Part of the expected warning, or null where the tool must not warn at all.
        const char* warning;
    };
    // The order matters: the pipe test further down takes its bytes from the fourth entry, the one
    // whose sizes are both set to the largest 32-bit value, as a program writing to a pipe would
    // leave them.
    const Case cases[] {
        { "ixml-pi.wav", riff ({ fmtChunk (1, 1, 48000, 16), chunk ("iXML", juce::MemoryBlock ("<BWFXML><?x y?></BWFXML>", 24)), chunk ("data", audio) }), nullptr },
        { "ixml-deep.wav", riff ({ fmtChunk (1, 1, 48000, 16), chunk ("iXML", deep.getMemoryBlock()), chunk ("data", audio) }), nullptr },
        { "axml-utf8.wav", riff ({ fmtChunk (1, 1, 48000, 16), chunk ("axml", juce::MemoryBlock ("<x a=\"\xff\xfe\xc3\"/>", 13)), chunk ("data", audio) }), nullptr },
        { "piped.wav", riff ({ fmtChunk (1, 1, 48000, 16), chunk ("data", audio, 0xffffffff) }, 0xffffffff), "promises more audio" },
        { "double.wav", riff ({ fmtChunk (1, 1, 48000, 16), chunk ("data", audio, 2 * (juce::int64) audio.getSize()) }), "promises more audio" },
    };
    for (const auto& c : cases)
    {
        save (file (c.name), c.bytes);
        const auto r = run ({ c.name, "out.wav" });
        ASSERT_EQ (r.exitCode, 0) << c.name << ": " << r.output;
        EXPECT_TRUE (readWav (file ("out.wav")).data == expected) << c.name;
        // Checked in both directions: odd metadata must not raise a warning, and a size that
        // promises too much must raise one.
        EXPECT_EQ (r.output.contains ("warning"), c.warning != nullptr) << c.name << ": " << r.output;
        if (c.warning != nullptr)
        {
            EXPECT_TRUE (r.output.contains (c.warning)) << r.output;
        }
    }

    // Through a pipe, where the size cannot be known: what arrives is rendered.
    ASSERT_EQ (::mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    const auto bytes = cases[3].bytes;
    // Opening a FIFO blocks until the other end is opened too, so the writing side needs a thread
    // of its own while this one runs the tool. The 9644 bytes go out in a single write.
    std::thread writer ([&] {
        const int fd = ::open (file ("pipe.wav").getFullPathName().toRawUTF8(), O_WRONLY);
        EXPECT_EQ (::write (fd, bytes.getData(), bytes.getSize()), (ssize_t) bytes.getSize());
        ::close (fd);
    });
    const auto r = run ({ "pipe.wav", "out.wav" });
    // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
    // whole test process.
    writer.join();
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (readWav (file ("out.wav")).data == expected);

    // Valid encodings beyond plain PCM.
    for (const auto& [name, data] : { std::pair<const char*, juce::MemoryBlock> { "double64.wav", riff ({ fmtChunk (3, 1, 48000, 64), chunk ("data", juce::MemoryBlock (800)) }) },
                                      { "alaw.wav", riff ({ fmtChunk (6, 1, 8000, 8), chunk ("data", juce::MemoryBlock (100)) }) },
                                      { "ulaw.wav", riff ({ fmtChunk (7, 1, 8000, 8), chunk ("data", juce::MemoryBlock (100)) }) },
                                      { "pcm12.wav", riff ({ fmtChunk (1, 1, 48000, 12, 2), chunk ("data", audio) }) } })
    {
        save (file (name), data);
        const auto rr = run ({ name, "out.wav" });
        EXPECT_EQ (rr.exitCode, 0) << name << ": " << rr.output;
        // The frame counts follow from the data sizes: 800 bytes at 8 bytes a sample and 100 bytes
        // at 1 byte both give 100, and 12-bit samples stored in 2 bytes give 9600 / 2 = 4800.
        EXPECT_EQ (readWav (file ("out.wav")).length(), juce::String (name) == "pcm12.wav" ? (size_t) 4800 : (size_t) 100) << name;
    }
}

// When the file system refuses the last bytes, the render fails, the earlier
// output stays as it was and nothing is left behind.
TEST_F (RenderTest, FullDiskFailsAndKeepsTheOldOutput)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.3, 0.0, 0.0));
    file ("old.wav").replaceWithText ("an earlier render");
    // 14400 frames of 4 bytes and 80 bytes of header come to 57680. The limit one byte below this
    // must still fail, so the value has to follow if the header of the float format ever changes
    // its size.
    const auto full = (rlim_t) (14400 * 4 + 80); // about the finished file's size

    // From a limit that stops the tool inside the header, over some in the middle of the audio, to
    // one that refuses only the last byte. A failure at the very end, when the file is being
    // completed, has to be noticed just like an early one.
    for (const rlim_t limit : { (rlim_t) 60, (rlim_t) 4096, (rlim_t) 30000, full - 200, full - 40, full - 1 })
    {
        Child child (dir, { "in.wav", "old.wav" }, limit);
        const auto r = child.wait();
        // An exit status of 1 means that the tool saw the failed write itself. A process killed by
        // SIGXFSZ would show up as 128 plus that signal's number.
        EXPECT_EQ (r.exitCode, 1) << limit << ": " << r.output;
        EXPECT_EQ (file ("old.wav").loadFileAsString(), "an earlier render") << limit;
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << limit;
    }
    // The counter-check: with room to spare the same command succeeds and replaces the old file,
    // so the failures above came from the limit and nothing else.
    Child child (dir, { "in.wav", "old.wav" }, full + 4096);
    EXPECT_EQ (child.wait().exitCode, 0);
    EXPECT_EQ (readWav (file ("old.wav")).length(), (size_t) 14400);
}

// A FIFO or device as the output is written into and stays what it was; a
// signal ends the run cleanly while open() waits on a FIFO, in or out.
TEST_F (RenderTest, FifoAndDeviceOutputsAndSignalsWhileBlocked)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.2, 0.0, 0.0));
    ::setenv ("TMPDIR", dir.getFullPathName().toRawUTF8(), 1);
    // Created before the reader thread starts, which opens it by name.
    const auto fifo = file ("out.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryBlock received;
    // The reader has to be waiting while the tool runs, because each side's open blocks until the
    // other arrives. It reads until the tool closes its end, so the received bytes are the
    // complete output.
    std::thread reader ([&] {
        juce::FileInputStream in (fifo);
        in.readIntoMemoryBlock (received);
    });
    const auto r = run ({ "in.wav", "out.fifo", "--format", "wav" });
    reader.join();
    ASSERT_EQ (r.exitCode, 0) << r.output;
    save (file ("received.wav"), received);
    EXPECT_EQ (readWav (file ("received.wav")).length(), (size_t) 9600);
    struct stat st
    {};
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &st), 0);
    // Replacing the output by renaming a temporary file over it, the way an ordinary file may be
    // finished, would turn the FIFO into a regular file. The same goes for the device below.
    EXPECT_TRUE (S_ISFIFO (st.st_mode));

    EXPECT_EQ (run ({ "in.wav", "/dev/null" }).exitCode, 0);
    ASSERT_EQ (::stat ("/dev/null", &st), 0);
    EXPECT_TRUE (S_ISCHR (st.st_mode));

    // Blocked opening an input FIFO with no writer, or the output FIFO with no reader.
    ASSERT_EQ (::mkfifo (file ("in.fifo").getFullPathName().toRawUTF8(), 0600), 0);
    // Each command blocks in a different open: the audio input, the output and the MIDI file. Each
    // also gets a different signal, so all three signals are tried.
    for (const auto& [args, sig] : { std::pair<juce::StringArray, int> { { "in.fifo", "out.wav" }, SIGHUP },
                                     { { "in.wav", "out.fifo", "--format", "wav" }, SIGINT },
                                     { { "in.wav", "out.wav", "--midi", "in.fifo" }, SIGTERM } })
    {
        Child child (dir, args);
        // There is nothing to poll for here, since a blocked open leaves no trace in the
        // directory, so the test simply allows time to get there.
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
        child.signal (sig);
        const auto result = child.wait();
        EXPECT_EQ (result.exitCode, 130) << args.joinIntoString (" ") << ": " << result.output;
        // TMPDIR points to this directory for the length of the test and is inherited by the
        // child, so a hidden temporary file made there would be counted too.
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << args.joinIntoString (" ");
        EXPECT_FALSE (file ("out.wav").exists());
    }
    ::unsetenv ("TMPDIR");
}

// A batch gives what one-at-a-time renders give, in any -j; a broken file
// fails alone and sets the exit status.
TEST_F (RenderTest, BatchMatchesSingleRendersAndFailuresStayAlone)
{
    // The batch below is given this folder and one single file from another, with different rates,
    // channel counts and formats, so jobs running side by side have little in common that could
    // hide a mix-up.
    ASSERT_TRUE (file ("takes").createDirectory());
    writeWav (file ("takes/a.wav"), 48000.0, 24, testSignal (1, 48000.0, 0.4, 0.0, 0.0));
    writeWithSndfile (file ("takes/b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100.0, testSignal (2, 44100.0, 0.3, 0.0, 0.0));
    ASSERT_TRUE (file ("more").createDirectory());
    writeWav (file ("more/c.wav"), 96000.0, 32, testSignal (2, 96000.0, 0.2, 0.0, 0.0));
    file ("takes/broken.wav").replaceWithText ("not audio");
    const juce::StringArray settings { "--preset", "Broken arcade", "--hold", "0.05:0.15", "--tail", "0.1" };

    // Renders each good file alone first. These results lie in the test directory itself under the
    // names the batch will use in its own folder, and serve as the reference.
    for (const auto& [input, output] : { std::pair<const char*, const char*> { "takes/a.wav", "a.wav" }, { "takes/b.flac", "b.flac" }, { "more/c.wav", "c.wav" } })
    {
        auto args = juce::StringArray { input, output };
        args.addArray (settings);
        ASSERT_EQ (run (args).exitCode, 0) << input;
    }

    // One job and three jobs get separate output folders, so the second round cannot pass on files
    // left by the first.
    for (const char* jobs : { "1", "3" })
    {
        const auto out = juce::String ("out-") + jobs;
        auto args = juce::StringArray { "-o", out, "-j", jobs, "takes", "more/c.wav" };
        args.addArray (settings);
        const auto r = run (args);
        // The broken file alone makes the whole batch end with 1, although the other three are
        // written. The count of 4 includes it.
        EXPECT_EQ (r.exitCode, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("'takes/broken.wav' is not an audio file")) << r.output;
        EXPECT_TRUE (r.output.contains ("3 of 4 files rendered")) << r.output;
        EXPECT_TRUE (r.output.contains ("FAILED")) << r.output;
        for (const char* name : { "a.wav", "b.flac", "c.wav" })
        {
            juce::MemoryBlock single, batch;
            ASSERT_TRUE (file (name).loadFileAsData (single));
            ASSERT_TRUE (file ((out + "/" + name).toRawUTF8()).loadFileAsData (batch)) << jobs << " " << name;
            // Compares whole files, headers included, so the batch has to match in format as well
            // as in sound.
            EXPECT_TRUE (single == batch) << "-j " << jobs << " " << name;
        }
        EXPECT_FALSE (file ((out + "/broken.wav").toRawUTF8()).exists());
        EXPECT_EQ (file (out.toRawUTF8()).findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
    }

    // The same kind of batch without the broken file has to end with 0, which shows that the
    // status above was due to that file.
    const auto clean = run ({ "-o", "out-ok", "takes/a.wav", "more/c.wav", "--hold", "0.1:0.2" });
    EXPECT_EQ (clean.exitCode, 0) << clean.output;
    EXPECT_TRUE (clean.output.contains ("engaged RMS")) << clean.output;
}

// --tempo plays a transport from the file's start: with sync on, each stutter
// play starts on the song's eighth notes (every 12000 samples at 120 BPM and
// 48 kHz), fading in from silence there. A steady input makes the plays' fades
// the only thing that moves in the output.
TEST_F (RenderTest, TempoLocksSyncedSegmentsToTheSongsGrid)
{
    // Four seconds of a constant 0.5. With such an input every slice sounds the same, so changes
    // in level come from the fades and not from the signal.
    writeWav (file ("in.wav"), 48000.0, 32, Channels { std::vector<float> (48000 * 4, 0.5f) });
    // The hold covers the whole file. A block of 441 samples does not divide the grid of 12000, so
    // grid points fall in the middle of blocks, and a start rounded to a block's edge would be
    // caught.
    const juce::StringArray sound { "--set", "mode=2", "--set", "y=1", "--set", "mix=1", "--set", "feedback=0",
                                    "--set", "dirt=0", "--set", "tone=1", "--set", "x=0.35", "--set", "sync=1",
                                    "--hold", "0:4", "--block", "441" };
    auto args = juce::StringArray { "in.wav", "synced.wav", "--tempo", "120" };
    args.addArray (sound);
    auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // The same sound without --tempo serves as the counter-check; sync stays on, so only the
    // transport is taken away.
    args = juce::StringArray { "in.wav", "free.wav" };
    args.addArray (sound);
    r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto synced = readWav (file ("synced.wav")), free = readWav (file ("free.wav"));
    ASSERT_EQ (synced.length(), (size_t) 48000 * 4);
    int quietOnGridSynced = 0, quietOnGridFree = 0;
    // From the second second: the first slices reach back before the start.
    for (size_t grid = 96000; grid < synced.length(); grid += 12000)
    {
        // A play that starts here fades in from silence, so the sample on the grid point is close
        // to 0. Half an eighth note later, 6000 samples on, the play must be at full level, which
        // rules out an output that is simply silent.
        EXPECT_LT (std::abs (synced.data[0][grid]), 0.01f) << "no play starts at " << grid;
        EXPECT_GT (std::abs (synced.data[0][grid + 6000]), 0.3f) << grid + 6000;
        quietOnGridSynced += std::abs (synced.data[0][grid]) < 0.01f ? 1 : 0;
        quietOnGridFree += std::abs (free.data[0][grid]) < 0.01f ? 1 : 0;
    }
    // The points from 96000 to 180000 in steps of 12000 are 8, and each has to be quiet. In the
    // free render at most one may be, by chance.
    EXPECT_EQ (quietOnGridSynced, 8);
    EXPECT_LT (quietOnGridFree, 2) << "without a tempo the plays would not follow a grid";
}

TEST_F (RenderTest, AMidiFilesClockLocksSyncedSegmentsAsATempoWould)
{
    // Start and 24 clocks a quarter at the file's 120 BPM, escaped with F7 as
    // the file format has it, or written bare as some sequencers do.
    writeWav (file ("in.wav"), 48000.0, 32, Channels { std::vector<float> (48000 * 4, 0.5f) });
    for (const bool bare : { false, true })
    {
        std::vector<juce::uint8> track;
        auto put = [&] (int delta, juce::uint8 message) {
            track.push_back ((juce::uint8) delta);
            if (! bare)
                track.insert (track.end(), { 0xf7, 0x01 });
            track.push_back (message);
        };
        put (0, 0xfa);
        put (0, 0xf8);
        for (int k = 1; k < 24 * 9; ++k)
            put (1, 0xf8);
        track.insert (track.end(), { 0x00, 0xff, 0x2f, 0x00 });
        save (file ("clock.mid"), midiFile (24, { track }));

        const auto r = run ({ "in.wav", "clocked.wav", "--midi", "clock.mid", "--set", "mode=2", "--set", "y=1", "--set", "mix=1",
                              "--set", "feedback=0", "--set", "dirt=0", "--set", "tone=1", "--set", "x=0.35", "--set", "sync=1",
                              "--hold", "0:4", "--block", "441" });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto clocked = readWav (file ("clocked.wav"));
        ASSERT_EQ (clocked.length(), (size_t) 48000 * 4);
        // As with --tempo 120: a play starts on every eighth from the second second.
        for (size_t grid = 96000; grid < clocked.length(); grid += 12000)
        {
            EXPECT_LT (std::abs (clocked.data[0][grid]), 0.01f) << "no play starts at " << grid << (bare ? " (bare)" : "");
            EXPECT_GT (std::abs (clocked.data[0][grid + 6000]), 0.3f) << grid + 6000 << (bare ? " (bare)" : "");
        }
    }
}

TEST_F (RenderTest, UserPresetsByNameNumberAndProgramChange)
{
    // The player's own presets in a data folder of the test's own.
    const auto data = file ("data");
    const auto folder = data.getChildFile ("VORN XY/Presets");
    ASSERT_TRUE (folder.createDirectory());
    const juce::String sound = "vorn-xy-preset = 1\nx = 0.8\ny = 1\nwindow = 95\nfeedback = 0.2\ndirt = 0\ntone = 1\nmix = 1\nmode = 2\n";
    folder.getChildFile ("Arcade.preset").replaceWithText (sound);
    folder.getChildFile ("broken.preset").replaceWithText ("vorn-xy-preset = 1\nx = 1\n");
    const juce::String previous (std::getenv ("XDG_DATA_HOME"));
    setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);

    const auto list = run ({ "--list-presets" });
    EXPECT_EQ (list.exitCode, 0);
    EXPECT_TRUE (list.output.contains ("5  Arcade")) << list.output;
    EXPECT_TRUE (list.output.contains ("yours")) << list.output;
    EXPECT_TRUE (list.output.contains ("broken.preset: no value for")) << list.output;

    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 1.0, 0.0, 0.0));
    // A program change to 5 at the start does what --preset does.
    save (file ("pc.mid"), midiFile (480, { { 0x00, 0xc3, 0x05, 0x00, 0xff, 0x2f, 0x00 } }));
    const juce::StringArray variants[] { { "--preset", "Arcade" }, { "--preset", "arcade" }, { "--preset", "5" }, { "--midi", "pc.mid" }, { "--set", "x=0.8", "--set", "y=1", "--set", "window=95", "--set", "feedback=0.2", "--set", "dirt=0", "--set", "tone=1", "--set", "mix=1", "--set", "mode=2" } };
    std::vector<std::vector<float>> outputs;
    for (const auto& v : variants)
    {
        auto args = juce::StringArray { "in.wav", "out.wav", "--set", "engage=1" };
        args.addArray (v);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << v.joinIntoString (" ") << r.output;
        outputs.push_back (readWav (file ("out.wav")).data.at (0));
    }
    for (size_t i = 1; i < outputs.size(); ++i)
        EXPECT_EQ (outputs[i], outputs[0]) << variants[i].joinIntoString (" ");

    const auto unknown = run ({ "in.wav", "out.wav", "--preset", "6" });
    EXPECT_NE (unknown.exitCode, 0);
    EXPECT_TRUE (unknown.output.contains ("numbers run from 0 to 5")) << unknown.output;

    setenv ("XDG_DATA_HOME", previous.toRawUTF8(), 1);
}

// The committed demo clip and example files are what the generators make.
TEST_F (RenderTest, ExampleFilesMatchTheirGenerators)
{
    // The generator runs again on each test run and its result is compared byte for byte, so a
    // changed generator cannot leave an outdated clip in the repository unnoticed.
    const auto made = file ("clip.wav");
    const auto command = juce::String (VORN_DEMO_CLIP_TOOL) + " " + made.getFullPathName().quoted();
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    juce::MemoryBlock generated, committed;
    ASSERT_TRUE (made.loadFileAsData (generated));
    ASSERT_TRUE (juce::File (VORN_DEMO_CLIP).loadFileAsData (committed));
    EXPECT_TRUE (generated == committed) << "regenerate examples/di-guitar.wav with vorn-xy-demo-clip";

    // And the example state and MIDI file are what theirs makes.
    ASSERT_EQ (std::system ((juce::String (VORN_EXAMPLES_TOOL) + " " + dir.getFullPathName().quoted()).toRawUTF8()), 0);
    // The examples tool takes a directory and writes both files into it under the names they carry
    // in the repository.
    for (const char* name : { "warm-tape.state", "pad-moves.mid" })
    {
        juce::MemoryBlock made, shipped;
        ASSERT_TRUE (file (name).loadFileAsData (made));
        ASSERT_TRUE (juce::File (VORN_EXAMPLES).getChildFile (name).loadFileAsData (shipped)) << name;
        EXPECT_TRUE (made == shipped) << "regenerate examples/" << name << " with vorn-xy-examples";
    }

    const auto clip = readWav (juce::File (VORN_DEMO_CLIP));
    // The clip's basic shape, checked on the committed file itself: mono, 48 kHz and more than 5
    // s, that is over 240000 samples.
    EXPECT_EQ (clip.data.size(), (size_t) 1);
    EXPECT_EQ (clip.rate, 48000.0);
    EXPECT_GT (clip.length(), (size_t) 48000 * 5);
}
} // namespace

int main (int argc, char** argv)
{
    // Comes before the framework starts up, since what it does about the display has to be in
    // place before JUCE's GUI side looks for one.
    keepTestsOffAnyDisplay();
    // Lives until main returns, so JUCE's message manager exists for every VornProcessor that the
    // tests create in this process and is shut down only after the last of them.
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

//==============================================================================
// What a user already has is never lost: the five kinds of file a hostile
// probe found lost or lied about, one test each.

namespace
{
bool sameBytes (const juce::File& f, const juce::MemoryBlock& before)
{
    juce::MemoryBlock now;
    return f.loadFileAsData (now) && now == before;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (f.loadFileAsData (data)) << f.getFullPathName();
    return data;
}

int hiddenFilesIn (const juce::File& folder) { return folder.findChildFiles (juce::File::findFiles, false, ".*").size(); }

/** The renders a batch process has started. */
std::vector<pid_t> childrenOf (pid_t pid)
{
    std::vector<pid_t> result;
    const auto list = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid) + "/children").loadFileAsString();
    for (const auto& token : juce::StringArray::fromTokens (list, " ", ""))
        if (token.getIntValue() > 0)
            result.push_back ((pid_t) token.getIntValue());
    return result;
}
} // namespace

// No output lands on any file the batch reads, by whatever name or link; the
// refusal comes before the first write, and the other files still render.
TEST_F (RenderTest, BatchNeverWritesOntoAnyOfItsInputs)
{
    const auto signal = testSignal (1, 48000.0, 0.2, 0.0, 0.0);
    writeWav (file ("take.wav"), 48000.0, 24, signal);
    writeWithSndfile (file ("take.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000.0, signal);
    ASSERT_TRUE (file ("out").createDirectory());
    writeWav (file ("linked.wav"), 48000.0, 24, signal);
    ASSERT_EQ (::symlink ("../linked.wav", file ("out/linked.wav").getFullPathName().toRawUTF8()), 0);
    writeWav (file ("hard.wav"), 48000.0, 24, signal);
    ASSERT_EQ (::link (file ("hard.wav").getFullPathName().toRawUTF8(), file ("out/hard.wav").getFullPathName().toRawUTF8()), 0);
    writeWav (file ("fresh.wav"), 48000.0, 24, signal);
    std::map<std::string, juce::MemoryBlock> before;
    for (const char* name : { "take.wav", "take.mp3", "linked.wav", "hard.wav" })
        before[name] = bytesOf (file (name));

    // Into the folder it reads: take.wav would be its own output, and the mp3's
    // output is take.wav as well.
    const auto here = run ({ "-o", ".", "." });
    EXPECT_EQ (here.exitCode, 1) << here.output;
    EXPECT_TRUE (here.output.contains ("an input of this batch")) << here.output;

    // A link and a hard link in the output folder to an input.
    const auto linked = run ({ "-o", "out", "linked.wav", "hard.wav", "fresh.wav" });
    EXPECT_EQ (linked.exitCode, 1) << linked.output;
    EXPECT_TRUE (linked.output.contains ("1 of 3 files rendered")) << linked.output;
    EXPECT_EQ (readWav (file ("out/fresh.wav")).length(), signal[0].size());

    for (const auto& [name, data] : before)
        EXPECT_TRUE (sameBytes (file (name.c_str()), data)) << name << " was overwritten";
    EXPECT_TRUE (file ("out/linked.wav").isSymbolicLink());
    EXPECT_EQ (hiddenFilesIn (dir), 0);
}

// Every format proves what it wrote is whole before the rename: on a full disk
// (a file size limit here) the lossy ones fail as the others do, and the file
// they would have replaced stays.
TEST_F (RenderTest, EveryFormatFailsOnAFullDiskAndKeepsTheOldFile)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (2, 48000.0, 2.0, 0.0, 0.0));
    for (const char* name : { "full.mp3", "full.opus", "full.ogg", "full.flac", "full.aiff" })
    {
        ASSERT_EQ (run ({ "in.wav", name }).exitCode, 0) << name;
        const auto size = (rlim_t) file (name).getSize();
        file (name).replaceWithText ("an earlier render");
        for (const rlim_t limit : { size / 3, size * 2 / 3, size - 64 })
        {
            Child child (dir, { "in.wav", name }, limit);
            const auto r = child.wait();
            EXPECT_EQ (r.exitCode, 1) << name << " limited to " << limit << " of " << size << " bytes: " << r.output;
            EXPECT_FALSE (r.output.contains ("wrote")) << r.output;
            EXPECT_EQ (file (name).loadFileAsString(), "an earlier render") << name << " " << limit;
            EXPECT_EQ (hiddenFilesIn (dir), 0) << name << " " << limit;
        }
    }
}

// A symbolic link is written through (the link stays, its target gets the
// render), standard output through its own links is written into, a
// write-protected file is refused, and WAV past its 4 GB is refused up front,
// naming the limit, with RF64 as the way to write it.
TEST_F (RenderTest, OutputsAreWhatTheirNamesPointTo)
{
    const auto signal = testSignal (1, 48000.0, 0.2, 0.0, 0.0);
    writeWav (file ("in.wav"), 48000.0, 32, signal);
    ASSERT_TRUE (file ("real").createDirectory());
    file ("real/target.wav").replaceWithText ("an earlier render");
    ASSERT_EQ (::symlink ("real/target.wav", file ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("real/fresh.wav", file ("dangling.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/proc/self/fd/1", file ("stdout.wav").getFullPathName().toRawUTF8()), 0);

    for (const char* name : { "link.wav", "dangling.wav" })
    {
        const auto r = run ({ "in.wav", name });
        EXPECT_EQ (r.exitCode, 0) << name << ": " << r.output;
        EXPECT_TRUE (file (name).isSymbolicLink()) << name << " was replaced";
    }
    EXPECT_EQ (readWav (file ("real/target.wav")).length(), signal[0].size());
    EXPECT_EQ (readWav (file ("real/fresh.wav")).length(), signal[0].size());

    const auto toStdout = run ({ "in.wav", "stdout.wav" });
    EXPECT_EQ (toStdout.exitCode, 0) << toStdout.output;
    EXPECT_TRUE (file ("stdout.wav").isSymbolicLink()) << "standard output's link was replaced";
    EXPECT_TRUE (toStdout.output.contains ("RIFF")) << "the audio should go to standard output";

    file ("kept.wav").replaceWithText ("protected");
    ASSERT_EQ (::chmod (file ("kept.wav").getFullPathName().toRawUTF8(), 0444), 0);
    const auto protectedFile = run ({ "in.wav", "kept.wav" });
    EXPECT_EQ (protectedFile.exitCode, 1) << protectedFile.output;
    EXPECT_TRUE (protectedFile.output.contains ("write-protected")) << protectedFile.output;
    EXPECT_EQ (file ("kept.wav").loadFileAsString(), "protected");

    // An hour of tail at 192 kHz in stereo float is 5.5 GB; the file size
    // limit only keeps a render that did not decide up front from filling the disk.
    writeWav (file ("hi.wav"), 192000.0, 32, testSignal (2, 192000.0, 0.05, 0.0, 0.0));
    file ("big.wav").replaceWithText ("an earlier render");
    Child big (dir, { "hi.wav", "big.wav", "--tail", "3600" }, 1 << 20);
    const auto tooBig = big.wait();
    EXPECT_EQ (tooBig.exitCode, 1) << tooBig.output;
    EXPECT_TRUE (tooBig.output.contains ("4 GB") && tooBig.output.contains ("rf64")) << tooBig.output;
    EXPECT_EQ (file ("big.wav").loadFileAsString(), "an earlier render");
    EXPECT_EQ (hiddenFilesIn (dir), 0);

    const auto rf64 = run ({ "in.wav", "long.rf64", "--format", "s24" });
    EXPECT_EQ (rf64.exitCode, 0) << rf64.output;
    SF_INFO info {};
    SNDFILE* sf = sf_open (file ("long.rf64").getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (sf, nullptr);
    sf_close (sf);
    EXPECT_EQ (info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_24);
    EXPECT_EQ (info.frames, (sf_count_t) signal[0].size());
}

// Work stays bounded by what was asked: 300,000 MIDI events on one tick take
// a moment, not minutes (the guard below is far above the render's time); a
// batch wider than its descriptors allow queues instead of failing files; a
// batch of more than 1,024 files still stops on SIGTERM.
TEST_F (RenderTest, BatchesAndMidiStayWithinBounds)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (1, 48000.0, 0.1, 0.0, 0.0));
    std::vector<juce::uint8> track;
    for (int i = 0; i < 300000; ++i)
        track.insert (track.end(), { 0x00, 0xb0, 20, (juce::uint8) (i % 128) });
    track.insert (track.end(), { 0x00, 0xff, 0x2f, 0x00 });
    save (file ("crowd.mid"), midiFile (480, { track }));
    Child crowd (dir, { "in.wav", "crowd.wav", "--midi", "crowd.mid", "--set", "ccX=20" });
    const auto crowded = crowd.waitAtMost (std::chrono::seconds (30));
    EXPECT_EQ (crowded.exitCode, 0) << crowded.output;

    ASSERT_TRUE (file ("many").createDirectory());
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE (file ("in.wav").copyFileTo (file (("many/" + std::to_string (i) + ".wav").c_str())));
    Child narrow (dir, { "-o", "wide", "-j", "24", "many" }, RLIM_INFINITY, 20);
    const auto queued = narrow.waitAtMost (std::chrono::seconds (60));
    EXPECT_EQ (queued.exitCode, 0) << queued.output;
    EXPECT_TRUE (queued.output.contains ("24 of 24 files rendered")) << queued.output;

    // 1,100 names of one file (all but the first refused as clashes), then a
    // render that waits on a FIFO no one writes: the batch's slot 1,101.
    ASSERT_EQ (::mkfifo (file ("wait.fifo").getFullPathName().toRawUTF8(), 0600), 0);
    juce::StringArray args { "-o", "crowded", "-j", "2" };
    for (int i = 0; i < 1100; ++i)
        args.add ("in.wav");
    args.add ("wait.fifo");
    Child batch (dir, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (childrenOf (batch.id()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    batch.signal (SIGTERM);
    const auto stopped = batch.waitAtMost (std::chrono::seconds (20));
    EXPECT_EQ (stopped.exitCode, 130) << stopped.output.getLastCharacters (2000);

    // Whatever happened, release a render still waiting on the FIFO.
    const int unblock = ::open (file ("wait.fifo").getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0)
        ::close (unblock);
}

// A render killed outright in a batch leaves no temporary (the batch removes
// it), the next run removes stale temporaries it can prove dead and no others,
// and a hold too short to hold anything says so.
TEST_F (RenderTest, LeftoversAreRemovedAndShortHoldsReported)
{
    writeWav (file ("in.wav"), 48000.0, 32, testSignal (2, 48000.0, 0.5, 0.0, 0.0));
    ASSERT_TRUE (file ("out").createDirectory());
    {
        Child batch (dir, { "-o", "out", "in.wav", "--tail", "3600" });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while ((hiddenFilesIn (file ("out")) == 0 || childrenOf (batch.id()).empty()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto children = childrenOf (batch.id());
        ASSERT_EQ (children.size(), 1u);
        ::kill (children[0], SIGKILL);
        const auto r = batch.waitAtMost (std::chrono::seconds (20));
        EXPECT_EQ (r.exitCode, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("signal 9")) << r.output;
        EXPECT_EQ (hiddenFilesIn (file ("out")), 0);
    }

    // Stale: old and unlocked. Kept: one a live render holds (its lock), one
    // just made, one not named as ours.
    auto plant = [this] (const char* name, bool old) {
        file (name).replaceWithText ("left behind");
        if (old)
        {
            EXPECT_TRUE (file (name).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5)));
        }
    };
    plant ("out/.vorn-xy-render-Ab12Cd", true);
    plant ("out/.vorn-xy-render-Held00", true);
    plant ("out/.vorn-xy-render-Young0", false);
    plant ("out/.vorn-xy-render-notours", true);
    const int held = ::open (file ("out/.vorn-xy-render-Held00").getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);
    const auto next = run ({ "in.wav", "out/in.wav" });
    ::close (held);
    EXPECT_EQ (next.exitCode, 0) << next.output;
    EXPECT_FALSE (file ("out/.vorn-xy-render-Ab12Cd").exists());
    for (const char* kept : { "out/.vorn-xy-render-Held00", "out/.vorn-xy-render-Young0", "out/.vorn-xy-render-notours" })
        EXPECT_TRUE (file (kept).exists()) << kept;

    const auto blink = run ({ "in.wav", "blink.wav", "--hold", "0.1:0.1000001" });
    EXPECT_EQ (blink.exitCode, 0) << blink.output;
    EXPECT_TRUE (blink.output.contains ("shorter than one sample")) << blink.output;
}
