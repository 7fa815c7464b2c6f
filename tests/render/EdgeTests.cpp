// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The renderer at the edges of what it documents: every option's value
// exactly at its limit and one step past it, events at the first and the last
// sample, integer outputs at full scale, and the summary's levels of a stereo
// render whose channels differ. The options, the schedule and the writer are
// tested as functions; what only the whole run decides, through the binary.

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "ParameterTable.h"
#include "RenderOptions.h"
#include "RenderSchedule.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorn::render;

namespace
{
using Channels = std::vector<std::vector<float>>;

juce::StringArray withFiles (const juce::StringArray& options)
{
    juce::StringArray args { "in.wav", "out.wav" };
    args.addArray (options);
    return args;
}

/** The failure's exit code, or 0 when the call went through. */
template <typename Call>
int exitOf (Call&& call)
{
    try
    {
        call();
        return 0;
    }
    catch (const Failure& f)
    {
        return f.exitCode;
    }
}

//==============================================================================
// The child process and the files it reads and writes.
class EdgeRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("vorn-edge-test-" + juce::String ((int) ::getpid()) + "-"
                                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        dir.deleteRecursively();
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    struct Result
    {
        int exitCode = -1;
        juce::String output; // stdout and stderr
    };

    Result run (const juce::StringArray& args) const
    {
        const char* other = std::getenv ("VORN_RENDER_TEST_BINARY");
        std::vector<std::string> strings { other != nullptr && *other != 0 ? other : VORN_RENDER_BINARY };
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        const auto log = file ("run.log").getFullPathName().toStdString();
        const auto where = dir.getFullPathName().toStdString();

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const int fd = ::open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir (where.c_str()) != 0)
                ::_exit (126);
            ::dup2 (fd, 1);
            ::dup2 (fd, 2);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        Result r;
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        r.output = file ("run.log").loadFileAsString();
        file ("run.log").deleteFile();
        return r;
    }

    void write (const juce::String& name, const Channels& data, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT, int rate = 48000) const
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = (int) data.size();
        info.format = format;
        SNDFILE* sf = sf_open (file (name).getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
        std::vector<float> interleaved;
        for (size_t i = 0; i < data[0].size(); ++i)
            for (const auto& c : data)
                interleaved.push_back (c[i]);
        EXPECT_EQ (sf_writef_float (sf, interleaved.data(), (sf_count_t) data[0].size()), (sf_count_t) data[0].size());
        sf_close (sf);
    }

    Channels read (const juce::String& name) const
    {
        SF_INFO info {};
        SNDFILE* sf = sf_open (file (name).getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (sf == nullptr)
            return {};
        std::vector<float> interleaved ((size_t) (info.frames * info.channels));
        const auto got = sf_readf_float (sf, interleaved.data(), info.frames);
        sf_close (sf);
        Channels data ((size_t) info.channels);
        for (sf_count_t i = 0; i < got; ++i)
            for (int c = 0; c < info.channels; ++c)
                data[(size_t) c].push_back (interleaved[(size_t) (i * info.channels + c)]);
        return data;
    }

    juce::File dir;
};

/** A deterministic signal of this level: two partials and a little noise. */
std::vector<float> tone (size_t frames, double level, double hz, int seed)
{
    std::vector<float> s (frames);
    juce::Random random (seed);
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / 48000.0;
        s[i] = (float) (level * (0.7 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t) + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * hz * t) + 0.1 * (random.nextDouble() - 0.5)));
    }
    return s;
}
} // namespace

//==============================================================================
// Options: each documented range at its limits is taken as written, one step
// past them is refused as a usage error (exit 2).
TEST (RenderEdges, OptionsAtTheirLimitsAndOneStepBeyond)
{
    struct Case
    {
        juce::StringArray options;
        bool accepted;
        std::function<bool (const Options&)> holds; // what an accepted line gives
    };
    const auto any = [] (const Options&) { return true; };
    const std::vector<Case> cases {
        { { "--block", "1" }, true, [] (const Options& o) { return o.block == 1; } },
        { { "--block", "65536" }, true, [] (const Options& o) { return o.block == 65536; } },
        { { "--block", "0" }, false, any },
        { { "--block", "65537" }, false, any },
        { { "--block", "1.5" }, false, any },
        { { "--tail", "0" }, true, [] (const Options& o) { return o.tail == 0.0; } },
        { { "--tail", "3600" }, true, [] (const Options& o) { return o.tail == 3600.0; } },
        { { "--tail", "-0.001" }, false, any },
        { { "--tail", "3600.001" }, false, any },
        { { "--tempo", "1" }, true, [] (const Options& o) { return o.tempo == 1.0; } },
        { { "--tempo", "5000" }, true, [] (const Options& o) { return o.tempo == 5000.0; } },
        { { "--tempo", "0.999" }, false, any },
        { { "--tempo", "5000.001" }, false, any },
        { { "--pad", "0:0:0" }, true, [] (const Options& o) { return o.pads.size() == 1 && o.pads[0].time == 0.0; } },
        { { "--pad", "0:1:1" }, true, [] (const Options& o) { return o.pads[0].x == 1.0f && o.pads[0].y == 1.0f; } },
        { { "--pad", "0:1.0001:0" }, false, any },
        { { "--pad", "0:0:-0.0001" }, false, any },
        { { "--pad", "-0.001:0:0" }, false, any },
        { { "--hold", "0:0.001" }, true, [] (const Options& o) { return o.holds.size() == 1 && o.holds[0].start == 0.0; } },
        // A hold of no length holds nothing: a typing error, refused like a ramp of no length.
        { { "--hold", "2:2" }, false, any },
        { { "--hold", "2:1.999" }, false, any },
        { { "--hold", "-0.001:1" }, false, any },
        { { "--at", "0:mix=0" }, true, [] (const Options& o) { return o.automation.size() == 1 && o.automation[0].start == 0.0; } },
        { { "--ramp", "0:0.001:mix=0:1" }, true, [] (const Options& o) { return o.automation[0].end == 0.001; } },
        { { "--ramp", "1:1:mix=0:1" }, false, any },
    };
    for (const auto& c : cases)
    {
        const auto line = c.options.joinIntoString (" ");
        Options parsed;
        EXPECT_EQ (exitOf ([&] { parsed = parseArguments (withFiles (c.options)); }), c.accepted ? 0 : usageError) << line;
        if (c.accepted)
        {
            EXPECT_TRUE (c.holds (parsed)) << line;
        }
    }

    // -j belongs to a batch.
    for (const auto& [jobs, accepted] : { std::pair { "1", true }, { "1024", true }, { "0", false }, { "1025", false }, { "1.5", false } })
    {
        Options parsed;
        EXPECT_EQ (exitOf ([&] { parsed = parseArguments ({ "-o", "out", "-j", jobs, "in.wav" }); }), accepted ? 0 : usageError) << "-j " << jobs;
        if (accepted)
        {
            EXPECT_EQ (parsed.jobs, juce::String (jobs).getIntValue());
        }
    }
}

// Every parameter takes its documented minimum and maximum, as --help prints
// them, through --set, --at and --ramp, and becomes exactly that value; the
// nearest value past either (the next float for a continuous one, the next
// whole number for a stepped one) is refused.
TEST (RenderEdges, ParametersAtTheirLimitsAndOneStepBeyond)
{
    const auto resolve = [] (const juce::StringArray& options) { return resolveParameters (parseArguments (withFiles (options)).sets); };
    const auto resolveTimed = [] (const juce::StringArray& options) { return resolveParameters (parseArguments (withFiles (options)).automation); };
    const auto text = [] (double v) {
        char s[64];
        std::snprintf (s, sizeof (s), "%.9g", v);
        return juce::String (s);
    };

    for (const auto& p : parameterTable)
    {
        const juce::String id (p.id), low (p.minimum), high (p.maximum);
        SCOPED_TRACE (id + " " + parameterValues (p));
        ASSERT_TRUE (parameterValues (p).startsWith (low + " to " + high)) << "the help's range";

        std::vector<Automation> at;
        ASSERT_EQ (exitOf ([&] { at = resolve ({ "--set", id + "=" + low, "--set", id + "=" + high }); }), 0);
        ASSERT_EQ (at.size(), 2u);
        EXPECT_EQ (at[0].from, p.minimum);
        EXPECT_EQ (at[1].from, p.maximum);

        ASSERT_EQ (exitOf ([&] { at = resolveTimed ({ "--at", "0:" + id + "=" + high, "--ramp", "0:1:" + id + "=" + low + ":" + high }); }), 0);
        ASSERT_EQ (at.size(), 2u);
        EXPECT_EQ (at[0].from, p.maximum);
        EXPECT_EQ (at[1].from, p.minimum);
        EXPECT_EQ (at[1].to, p.maximum);

        const double below = p.stepped() ? p.minimum - 1.0 : std::nextafter (p.minimum, -std::numeric_limits<float>::infinity());
        const double above = p.stepped() ? p.maximum + 1.0 : std::nextafter (p.maximum, std::numeric_limits<float>::infinity());
        for (const double beyond : { below, above })
        {
            for (const auto& options : { juce::StringArray { "--set", id + "=" + text (beyond) },
                                         juce::StringArray { "--at", "0:" + id + "=" + text (beyond) },
                                         juce::StringArray { "--ramp", "0:1:" + id + "=" + low + ":" + text (beyond) } })
            {
                const auto timed = options[0] != "--set";
                EXPECT_EQ (exitOf ([&] { timed ? resolveTimed (options) : resolve (options); }), usageError) << options.joinIntoString (" ");
            }
        }
    }
}

//==============================================================================
// Events at the first sample and at the last instant of a render of known
// length (100 samples at 1 kHz: 0.1 s).
TEST (RenderEdges, EventsAtTheStartAndTheEndOfTheRender)
{
    const double rate = 1000.0, length = 0.1;
    const juce::int64 end = 100;
    const auto schedule = [&] (const juce::StringArray& options) {
        const auto o = parseArguments (withFiles (options));
        return Schedule (o, resolveParameters (o.automation), rate, length, "in.wav");
    };

    {
        // The whole render held: on from the first sample, released exactly at
        // the end, and the release is no event lost.
        const auto s = schedule ({ "--hold", "0:0.1" });
        EXPECT_EQ (s.writesAt (0), (std::vector<ParameterWrite> { { 0, "engage", 1.0f } }));
        EXPECT_EQ (s.nextAfter (0), end);
        EXPECT_FALSE (s.stepsFrom (end));
        EXPECT_TRUE (s.warnings().isEmpty());
    }
    {
        // A hold running past the end lasts to the end.
        const auto s = schedule ({ "--hold", "0.05:7" });
        EXPECT_TRUE (s.stepsFrom (50));
        EXPECT_FALSE (s.stepsFrom (end));
    }
    {
        // --at and --pad exactly at the end are taken, and act on no sample: a
        // warning says so.
        for (const auto& options : { juce::StringArray { "--at", "0.1:mix=1" }, { "--pad", "0.1:1:1" }, { "--hold", "0.1:0.2" } })
        {
            const auto s = schedule (options);
            EXPECT_TRUE (s.stepsFrom (end)) << options.joinIntoString (" ");
            EXPECT_TRUE (s.writesAt (end - 1).empty()) << options.joinIntoString (" ");
        }
    }
    {
        // A ramp over the whole render: its first value at sample 0, its last
        // at the end.
        const auto s = schedule ({ "--ramp", "0:0.1:dirt=0.25:1" });
        EXPECT_EQ (s.writesAt (0), (std::vector<ParameterWrite> { { 0, "dirt", 0.25f } }));
        EXPECT_EQ (s.writesAt (end), (std::vector<ParameterWrite> { { end, "dirt", 1.0f } }));
        EXPECT_FALSE (s.stepsFrom (end));
    }

    // Just past the end is refused, by any kind of event.
    for (const auto& options : { juce::StringArray { "--at", "0.1000001:mix=1" }, { "--pad", "0.1000001:0:0" }, { "--hold", "0.1000001:0.2" }, { "--ramp", "0:0.1000001:mix=0:1" } })
        EXPECT_EQ (exitOf ([&] { schedule (options); }), usageError) << options.joinIntoString (" ");
}

// The limits through a whole run: the smallest and the largest block give the
// same samples as the default, a hold over the whole file is engaged for all
// of it with no warning, an event at the very end changes no sample, and
// -j 1 renders a batch one by one into what single renders give.
TEST_F (EdgeRun, WholeRendersAtTheLimits)
{
    const size_t frames = 4800;
    write ("in.wav", { tone (frames, 0.5, 220.0, 1), tone (frames, 0.3, 330.0, 2) });
    const juce::StringArray sound { "--preset", "1", "--hold", "0.02:0.07", "--at", "0.03:mix=0.9" };
    const auto renderTo = [&] (const juce::String& name, const juce::StringArray& extra, const char* input = "in.wav") {
        auto args = juce::StringArray { input, name };
        args.addArray (sound);
        args.addArray (extra);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << args.joinIntoString (" ") << "\n"
                                  << r.output;
        EXPECT_FALSE (r.output.contains ("warning")) << args.joinIntoString (" ") << "\n"
                                                     << r.output;
        return read (name);
    };

    const auto reference = renderTo ("default.wav", {});
    ASSERT_EQ (reference.size(), 2u);
    ASSERT_EQ (reference[0].size(), frames);
    for (const auto& extra : { juce::StringArray { "--block", "1" }, { "--block", "65536" }, { "--tail", "0" } })
        EXPECT_TRUE (renderTo ("limit.wav", extra) == reference) << extra.joinIntoString (" ");

    // Held from the first sample to the last: engaged for the whole 0.1 s.
    const auto whole = run ({ "in.wav", "held.wav", "--hold", "0:0.1" });
    EXPECT_EQ (whole.exitCode, 0) << whole.output;
    EXPECT_TRUE (whole.output.contains ("over 0.100 s")) << whole.output;
    EXPECT_FALSE (whole.output.contains ("warning")) << whole.output;

    // An --at at the end is taken and acts on nothing; just past it is refused
    // before anything is written.
    const auto atEnd = run ({ "in.wav", "at-end.wav", "--at", "0.1:mix=0", "--at", "0.1:output=-24" });
    EXPECT_EQ (atEnd.exitCode, 0) << atEnd.output;
    EXPECT_TRUE (atEnd.output.contains ("were not played")) << atEnd.output;
    EXPECT_TRUE (read ("at-end.wav") == read ("in.wav"));
    const auto pastEnd = run ({ "in.wav", "past-end.wav", "--at", "0.1001:mix=0" });
    EXPECT_EQ (pastEnd.exitCode, usageError) << pastEnd.output;
    EXPECT_FALSE (file ("past-end.wav").exists());
    const auto zero = run ({ "in.wav", "zero.wav", "--hold", "0.05:0.05" });
    EXPECT_EQ (zero.exitCode, usageError) << zero.output;
    EXPECT_FALSE (file ("zero.wav").exists());

    // -j 1: the files one at a time, each as its single render.
    ASSERT_TRUE (file ("batch").createDirectory());
    write ("second.wav", { tone (frames, 0.2, 110.0, 3), tone (frames, 0.6, 440.0, 4) });
    auto args = juce::StringArray { "-o", "batch", "-j", "1", "in.wav", "second.wav" };
    args.addArray (sound);
    const auto batch = run (args);
    EXPECT_EQ (batch.exitCode, 0) << batch.output;
    EXPECT_TRUE (read ("batch/in.wav") == reference);
    EXPECT_TRUE (read ("batch/second.wav") == renderTo ("second-single.wav", {}, "second.wav"));
}

//==============================================================================
// Integer outputs at full scale: +1.0 is the largest code, -1.0 the smallest,
// and anything beyond (just past full scale, far past it, infinite) clips to
// them, never wrapping to the other sign. Written through the renderer's own
// writer into every lossless container and width, read back as integers.
TEST_F (EdgeRun, IntegerOutputsClipAtFullScale)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Full scale, just past it, far past it, infinite; and within it, down to
    // the float just below 1 (which rounds up to full scale at 16 and 24 bits).
    // No number (NaN) is silence.
    const std::vector<float> left { 1.0f, -1.0f, 1.0001f, -1.0001f, 2.0f, 1.0e10f, -1.0e10f, inf, -inf, 0.5f, -0.5f, 0.0f, std::nextafter (1.0f, 0.0f), std::nanf ("") };
    std::vector<float> right; // the other channel mirrored
    for (const float v : left)
        right.push_back (-v);

    for (const char* format : { "wav,s16", "wav,s24", "wav,s32", "aiff,s16", "aiff,s24", "aiff,s32", "flac,s16", "flac,s24", "rf64,s16", "rf64,s24", "rf64,s32" })
    {
        SCOPED_TRACE (format);
        const auto f = chooseOutputFormat (format, "out");
        ASSERT_GT (f.bits, 0);
        const auto name = file ("out." + f.container).getFullPathName();
        const int fd = ::open (name.toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        const juce::int64 largest = ((juce::int64) 1 << (f.bits - 1)) - 1, smallest = -((juce::int64) 1 << (f.bits - 1));
        {
            AudioWriter writer (fd, f, 48000.0, 2, 64, name);
            const float* channels[] { left.data(), right.data() };
            writer.write (channels, (int) left.size());
            writer.finish();

            // What the clipping warning counts: each sample whose code lies past the limits.
            const auto clips = [&] (float v) {
                if (std::isnan (v) || std::isinf (v) || std::abs (v) >= 2.0f)
                    return ! std::isnan (v);
                const auto code = std::llround ((double) v * (double) (largest + 1));
                return code > largest || code < smallest;
            };
            juce::int64 beyond = 0;
            for (const float v : left)
                beyond += (clips (v) ? 1 : 0) + (clips (-v) ? 1 : 0);
            EXPECT_EQ (writer.clippedSamples(), beyond);
        }
        ::close (fd);

        SF_INFO info {};
        SNDFILE* sf = sf_open (name.toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
        ASSERT_EQ (info.frames, (sf_count_t) left.size());
        std::vector<int> codes (left.size() * 2);
        ASSERT_EQ (sf_readf_int (sf, codes.data(), info.frames), info.frames);
        sf_close (sf);

        // libsndfile gives integers left-justified in 32 bits.
        const int shift = 32 - f.bits;
        const auto expected = [&] (float v) {
            if (std::isnan (v))
                return (juce::int64) 0;
            if (v >= 1.0f)
                return largest;
            if (v <= -1.0f)
                return smallest;
            return std::min (largest, (juce::int64) std::llround ((double) v * (double) (largest + 1)));
        };
        for (size_t i = 0; i < left.size(); ++i)
        {
            EXPECT_EQ ((juce::int64) (codes[i * 2] >> shift), expected (left[i])) << "left " << left[i];
            EXPECT_EQ ((juce::int64) (codes[i * 2 + 1] >> shift), expected (right[i])) << "right " << right[i];
        }
    }
}

// The same through a whole run: a float file at and past full scale,
// rendered with the effect off, comes out at the integer limits in every
// container.
TEST_F (EdgeRun, FullScaleInputsReachTheIntegerLimits)
{
    const std::vector<float> values { 1.0f, -1.0f, 1.0001f, -1.0001f, 0.5f };
    std::vector<float> signal;
    for (int i = 0; i < 20; ++i)
        signal.insert (signal.end(), values.begin(), values.end());
    write ("in.wav", { signal });

    for (const auto& [name, format, bits] : { std::tuple { "s16.wav", "s16", 16 }, { "s24.aif", "s24", 24 }, { "s32.wav", "s32", 32 }, { "s24.flac", "s24", 24 } })
    {
        const auto r = run ({ "in.wav", name, "--format", format });
        EXPECT_EQ (r.exitCode, 0) << name << ": " << r.output;
        EXPECT_TRUE (r.output.contains ("samples clipped")) << name << ": " << r.output;

        SF_INFO info {};
        SNDFILE* sf = sf_open (file (name).getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr) << name;
        std::vector<int> codes ((size_t) info.frames);
        ASSERT_EQ (sf_readf_int (sf, codes.data(), info.frames), (sf_count_t) signal.size()) << name;
        sf_close (sf);
        const int largest = (int) (((juce::int64) 1 << (bits - 1)) - 1), smallest = (int) -((juce::int64) 1 << (bits - 1));
        const int expected[] { largest, smallest, largest, smallest, 1 << (bits - 2) };
        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_EQ (codes[i] >> (32 - bits), expected[i % 5]) << name << " sample " << i << " (" << signal[i] << ")";
    }
}

//==============================================================================
// The summary line of a stereo render gives the levels of both channels
// together (peak: the larger; RMS: over every sample of both), for the whole
// output and for the spans the effect was engaged, in the single render's line
// and in a batch's table. The channels differ, one of them silent in two cases,
// so a figure taken from one channel, or divided by the wrong count, is off.
TEST_F (EdgeRun, StereoSummaryCountsBothChannels)
{
    struct Case
    {
        const char* name;
        double left, right; // levels; 0 is digital silence
    };
    const Case cases[] { { "left only", 0.5, 0.0 }, { "right only", 0.0, 0.5 }, { "loud left, quiet right", 0.6, 0.05 }, { "mono", 0.4, -1.0 } };
    const size_t frames = 9600;
    const juce::StringArray holds { "--hold", "0.05:0.1", "--hold", "0.15:0.175", "--set", "mix=1" };
    const std::vector<std::pair<size_t, size_t>> engaged { { 2400, 4800 }, { 7200, 8400 } };

    struct Figures
    {
        double peak, rms, engagedRms, engagedSeconds;
    };
    const auto decibels = [] (double v) { return 20.0 * std::log10 (v); };
    const auto measured = [&] (const Channels& out) {
        double all = 0.0, inSpans = 0.0, peak = 0.0;
        size_t spanFrames = 0;
        for (const auto& c : out)
            for (size_t i = 0; i < c.size(); ++i)
            {
                all += (double) c[i] * c[i];
                peak = std::max (peak, (double) std::abs (c[i]));
            }
        for (const auto& [from, to] : engaged)
        {
            spanFrames += to - from;
            for (const auto& c : out)
                for (size_t i = from; i < to; ++i)
                    inSpans += (double) c[i] * c[i];
        }
        const double n = (double) out.size();
        return Figures { decibels (peak), decibels (std::sqrt (all / (n * (double) out[0].size()))), decibels (std::sqrt (inSpans / (n * (double) spanFrames))),
                         (double) spanFrames / 48000.0 };
    };
    // "peak -6.02 dBFS, RMS -12.00 dBFS, engaged RMS -10.00 dBFS over 0.075 s"
    const auto fromLine = [] (const juce::String& line) {
        const auto after = [&line] (const char* key) { return line.fromFirstOccurrenceOf (key, false, false).getDoubleValue(); };
        return Figures { after ("peak "), after (", RMS "), after ("engaged RMS "), after (" dBFS over ") };
    };
    // "batch/a.wav    0.200 s   -6.02 dBFS   -12.00 dBFS   -10.00 dBFS (0.075 s)  wav f32"
    const auto fromTable = [] (const juce::String& output, const juce::String& name) {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (name + " "))
            {
                auto w = juce::StringArray::fromTokens (line, " ", "");
                w.removeEmptyStrings();
                if (w.size() >= 11)
                    return Figures { w[3].getDoubleValue(), w[5].getDoubleValue(), w[7].getDoubleValue(), w[9].trimCharactersAtStart ("(").getDoubleValue() };
            }
        return Figures { 0, 0, 0, -1 };
    };

    ASSERT_TRUE (file ("batch").createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Channels in { tone (frames, c.left, 196.0, 5) };
        if (c.right >= 0.0)
            in.push_back (tone (frames, c.right, 247.0, 6));
        write ("in.wav", in);

        auto args = juce::StringArray { "in.wav", "out.wav" };
        args.addArray (holds);
        const auto single = run (args);
        ASSERT_EQ (single.exitCode, 0) << single.output;
        const auto out = read ("out.wav");
        ASSERT_EQ (out.size(), in.size());
        if (out.size() == 2)
        {
            // The case discriminates only while the channels differ in level.
            const auto left = measured ({ out[0] }), right = measured ({ out[1] });
            EXPECT_GT (std::abs (left.engagedRms - right.engagedRms), 6.0) << left.engagedRms << " " << right.engagedRms;
        }

        auto batchArgs = juce::StringArray { "-o", "batch", "-j", "1", "in.wav" };
        batchArgs.addArray (holds);
        const auto batch = run (batchArgs);
        ASSERT_EQ (batch.exitCode, 0) << batch.output;

        const auto truth = measured (out);
        for (const auto& [where, shown] : { std::pair { "summary line", fromLine (single.output) }, { "batch table", fromTable (batch.output, "batch/in.wav") } })
        {
            // Shown to two decimals.
            EXPECT_NEAR (shown.peak, truth.peak, 0.0051) << where << "\n"
                                                         << single.output << batch.output;
            EXPECT_NEAR (shown.rms, truth.rms, 0.0051) << where << "\n"
                                                       << single.output << batch.output;
            EXPECT_NEAR (shown.engagedRms, truth.engagedRms, 0.0051) << where << "\n"
                                                                     << single.output << batch.output;
            EXPECT_NEAR (shown.engagedSeconds, truth.engagedSeconds, 0.0005) << where << "\n"
                                                                             << single.output << batch.output;
        }
    }
}
