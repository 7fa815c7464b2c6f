// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Tempo sync through the processor's own calls with a scripted play head: the
// slice length at the host's tempo, and segment starts on the exact samples of
// the song's grid.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ReferenceWarpEngine.h"
#include "TempoGrid.h"
#include "TestUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

using vorntest::noise;

namespace
{
constexpr double rate = 48000.0;

/** Reports what the test scripts, block by block. */
struct ScriptedHead : juce::AudioPlayHead
{
    bool reports = true;
    juce::Optional<double> bpm;
    bool playing = false;
    juce::Optional<double> ppq;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reports)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        return info;
    }
};

/** A processor with a play head, fed noise in blocks of changing sizes; after
    every block it notes where the current reverse segment and stutter play
    began, which (the blocks being shorter than any segment that starts on the
    grid) finds every grid start. */
struct Rig
{
    VornProcessor p;
    ScriptedHead head;
    long long done = 0;
    std::set<long long> reverseStarts, stutterStarts;
    std::map<long long, double> reverseLengths; // of the segment that began at each start
    std::set<double> slices;                    // every stutter slice captured
    std::uint32_t seed = 5;
    int fixedSize = 0; // blocks of this size instead of changing ones

    explicit Rig (bool sync = true, float x = 0.5f)
    {
        p.setPlayHead (&head);
        p.setParameter (ParamId::sync, sync ? 1.0f : 0.0f);
        p.setParameter (ParamId::x, x);
        p.setParameter (ParamId::y, 1.0f);
        p.setParameter (ParamId::mode, 2.0f);
        p.setParameter (ParamId::engage, 1.0f);
        p.prepareToPlay (rate, 512);
    }

    int nextSize()
    {
        if (fixedSize > 0)
            return fixedSize;
        seed = seed * 1664525u + 1013904223u;
        return 1 + (int) ((seed >> 8) % 97u);
    }

    /** One block of n samples; midiAt >= 0 adds a controller message there. */
    juce::AudioBuffer<float> block (int n, int midiAt = -1)
    {
        juce::AudioBuffer<float> b (2, n);
        const auto l = noise (n, (std::uint32_t) done + 1), r = noise (n, (std::uint32_t) done + 9);
        for (int i = 0; i < n; ++i)
        {
            b.setSample (0, i, l[(size_t) i]);
            b.setSample (1, i, r[(size_t) i]);
        }
        juce::MidiBuffer midi;
        if (midiAt >= 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), midiAt);
        p.processBlock (b, midi);
        done += n;
        reverseStarts.insert (done - (long long) p.engine.reverseCount);
        reverseLengths[done - (long long) p.engine.reverseCount] = p.engine.reverseLength;
        stutterStarts.insert (done - (long long) p.engine.stutterCount);
        slices.insert (p.engine.stutterStart);
        return b;
    }

    /** Plays from song position ppq0 at a steady tempo until `until` samples;
        with ticks > 0 the reported position is rounded to 1/ticks of a quarter. */
    void play (double bpm, double ppq0, long long until, long long midiEvery = 0, double ticks = 0.0)
    {
        head.bpm = bpm;
        head.playing = true;
        const long long from = done;
        while (done < until)
        {
            const double ppq = ppq0 + (double) (done - from) * bpm / (60.0 * rate);
            head.ppq = ticks > 0.0 ? std::round (ppq * ticks) / ticks : ppq;
            const int n = (int) std::min<long long> (nextSize(), until - done);
            int midiAt = -1;
            if (midiEvery > 0 && (done / midiEvery) != ((done + n) / midiEvery))
                midiAt = (int) (((done / midiEvery) + 1) * midiEvery - done) % n;
            block (n, midiAt);
        }
    }
};

/** The samples at which the song position (ppq0 at sample `from`, at bpm)
    crosses multiples of `quarters`, from `from` (inclusive) to `until`. */
std::vector<long long> gridSamples (double bpm, double ppq0, long long from, long long until, double quarters)
{
    std::vector<long long> out;
    const double perQuarter = 60.0 * rate / bpm;
    for (double k = std::ceil (ppq0 / quarters);; k += 1.0)
    {
        const long long s = from + (long long) std::ceil ((k * quarters - ppq0) * perQuarter - 1.0e-6);
        if (s >= until)
            break;
        out.push_back (s);
    }
    return out;
}

void expectStartsAt (const std::set<long long>& starts, const std::vector<long long>& grid, const char* what)
{
    ASSERT_FALSE (grid.empty());
    for (auto s : grid)
        EXPECT_EQ (starts.count (s), 1u) << what << " does not start at grid sample " << s;
}

// Starts other than the grid's are the free-running ones inside a grid cell:
// each a whole segment length after the one before, never across a grid point.
void expectNothingElse (const std::set<long long>& starts, const std::vector<long long>& grid, long long segment, long long from,
                        long long until)
{
    for (auto s : starts)
    {
        if (s < from || s >= until || std::binary_search (grid.begin(), grid.end(), s))
            continue;
        auto cell = std::upper_bound (grid.begin(), grid.end(), s);
        ASSERT_NE (cell, grid.begin()) << s;
        EXPECT_EQ ((s - *(cell - 1)) % segment, 0) << "a segment starts off the grid at " << s;
    }
}

// (1.35 − x) × the slice, in frames, rounded up: how long a free-running
// segment plays before the next starts.
long long segmentFrames (float x, float windowMs)
{
    return (long long) std::ceil ((1.35 - (double) x) * ((double) windowMs * 0.001 * rate));
}
} // namespace

TEST (TempoGridMaths, FoldsTheDivisionIntoTheWindowRange)
{
    struct Case
    {
        int division;
        double bpm;
        double ms;
    };
    const Case cases[] = {
        { 4, 120.0, 250.0 }, // 1/8 at 120
        { 6, 60.0, 500.0 },  // 1/4 of 1000 ms folds to 500
        { 7, 60.0, 500.0 },  // 1/2 of 2000 ms, twice
        { 0, 300.0, 25.0 },  // 1/32 at 300: exactly the shortest
        { 0, 400.0, 37.5 },  // 1/32 at 400: 18.75 doubles
        { 6, 80.0, 750.0 },  // exactly the longest stays
        { 3, 120.0, 1000.0 / 6.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (TempoGrid::foldedMilliseconds (c.division, c.bpm), c.ms, 1.0e-9) << c.division << " at " << c.bpm;

    for (double bpm : { 0.0, -120.0, std::nan (""), std::numeric_limits<double>::infinity(), 0.5, 1.0e6 })
        EXPECT_FALSE (TempoGrid::usableTempo (bpm)) << bpm;
}

TEST (Sync, SliceFollowsTheTempoAndTheKnobKeepsItsValue)
{
    struct Case
    {
        double bpm;
        int division;
        float ms;
    };
    for (const auto& c : { Case { 120.0, 4, 250.0f }, Case { 60.0, 6, 500.0f }, Case { 140.0, 1, 500.0f / 7.0f } })
    {
        Rig rig;
        rig.p.setParameter (ParamId::division, (float) c.division);
        rig.head.bpm = c.bpm; // transport stopped: only the length follows
        while (rig.done < 24000)
            rig.block (256);
        EXPECT_NEAR (rig.p.engine.smoothed.window, c.ms, 0.05f) << c.bpm;
        EXPECT_EQ (vorntest::plain (rig.p, ParamId::window), 180.0f);
        EXPECT_FLOAT_EQ (rig.p.hostTempo.load(), (float) c.bpm);
    }
}

TEST (Sync, SegmentsStartOnTheExactSamplesOfTheGrid)
{
    // 120 BPM, 1/8: a grid point every 12000 samples; the song starts off the
    // grid, blocks of 1 to 97 samples, a MIDI message every 5000 samples (so
    // some land on grid samples, where the run is split twice).
    Rig rig;
    const double ppq0 = 0.3;
    const long long until = 5 * 48000;
    rig.play (120.0, ppq0, until, 6000);

    auto grid = gridSamples (120.0, ppq0, 0, until, 0.5);
    ASSERT_EQ (grid.front(), 4800);
    grid.insert (grid.begin(), 0); // the transport starting is a jump
    expectStartsAt (rig.reverseStarts, grid, "reverse");
    expectStartsAt (rig.stutterStarts, grid, "stutter");
    expectNothingElse (rig.reverseStarts, grid, segmentFrames (0.5f, 250.0f), 0, until);
    expectNothingElse (rig.stutterStarts, grid, segmentFrames (0.5f, 250.0f), 0, until);

    // Every segment ran its whole length, the one before a grid point too: it
    // was made to end there, so it fades out instead of being cut.
    for (auto s = rig.reverseStarts.begin(); std::next (s) != rig.reverseStarts.end(); ++s)
        EXPECT_EQ ((long long) std::ceil (rig.reverseLengths[*s]), *std::next (s) - *s) << "segment from " << *s;

    // The stutter still sounds each slice four times: two plays per grid cell
    // here, so a new slice every two cells.
    EXPECT_LE (rig.p.engine.stutterRepeats, 3);
}

TEST (Sync, PositionsRoundedByTheHostKeepEachSliceFourPlays)
{
    // Hosts round the song position they report (Ardour 7.3 to 1/1920 of a
    // quarter note): the grid must not move by those few samples from block to
    // block, or a play ends just before the restart that should end it and
    // counts as one of the slice's four.
    std::map<double, std::vector<long long>> starts;
    std::map<double, size_t> captures;
    for (double ticks : { 0.0, 1920.0 })
    {
        Rig rig (true, 0.3f);
        rig.fixedSize = 1024;
        rig.play (96.0, 0.0, 8 * 48000, 0, ticks);
        starts[ticks].assign (rig.stutterStarts.begin(), rig.stutterStarts.end());
        captures[ticks] = rig.slices.size();
    }
    EXPECT_EQ (captures[1920.0], captures[0.0]);
    ASSERT_EQ (starts[1920.0].size(), starts[0.0].size());
    for (size_t i = 1; i < starts[0.0].size(); ++i)
        EXPECT_EQ (starts[1920.0][i] - starts[1920.0][i - 1], starts[0.0][i] - starts[0.0][i - 1]) << "play " << i;
}

TEST (Sync, TempoChangeLoopBackAndStop)
{
    Rig rig (true, 0.35f); // segments as long as the slice
    rig.play (120.0, 0.0, 48000);

    // The tempo drops to 90: the grid (1/8 = 16000 samples) goes on from where
    // the song is.
    const double ppqAtChange = 2.0;
    rig.play (90.0, ppqAtChange, 3 * 48000);
    expectStartsAt (rig.reverseStarts, gridSamples (90.0, ppqAtChange, 48000, 3 * 48000, 0.5), "after the tempo change");
    EXPECT_NEAR (rig.p.engine.smoothed.window, 1000.0f / 3.0f, 0.05f); // where the float glide settles

    // A loop back to 0.1: a segment starts at the jump, then on the new grid.
    const long long loopAt = rig.done;
    rig.play (90.0, 0.1, loopAt + 48000);
    auto afterLoop = gridSamples (90.0, 0.1, loopAt, loopAt + 48000, 0.5);
    afterLoop.insert (afterLoop.begin(), loopAt);
    expectStartsAt (rig.reverseStarts, afterLoop, "after the loop");
    expectStartsAt (rig.stutterStarts, afterLoop, "after the loop");

    // Stopped: segments run their own length (the slice at the tempo) from
    // wherever they are, off the grid.
    rig.head.playing = false;
    const long long stopAt = rig.done;
    rig.reverseStarts.clear();
    while (rig.done < stopAt + 96000)
        rig.block (rig.nextSize());
    std::vector<long long> starts (rig.reverseStarts.begin(), rig.reverseStarts.end());
    ASSERT_GE (starts.size(), 5u);
    for (size_t i = 2; i < starts.size(); ++i)
        EXPECT_EQ (starts[i] - starts[i - 1], segmentFrames (0.35f, rig.p.engine.smoothed.window)) << starts[i];
}

TEST (Sync, OffOrWithoutATempoTheOutputIsBitForBitTheEngineAlone)
{
    // The engine alone, block by block, as the processor ran it before sync.
    WarpEngine alone;
    alone.prepare (rate);
    WarpEngine::Controls c;
    c.x = 0.8f;
    c.y = 1.0f;
    c.mode = 1;

    struct Setup
    {
        bool sync;
        bool head;
        double bpm;
        bool playing;
    };
    const Setup setups[] = {
        { false, true, 120.0, true }, // sync off, the song playing
        { true, false, 0.0, false },  // no play head
        { true, true, 0.0, true },    // a play head with no tempo
        { true, true, std::nan (""), true },
        { true, true, -90.0, true },
    };

    std::vector<std::vector<float>> outputs;
    for (const auto& s : setups)
    {
        Rig rig (s.sync, 0.8f);
        rig.p.setParameter (ParamId::mode, 1.0f);
        rig.head.reports = s.head;
        rig.head.bpm = s.bpm;
        rig.head.playing = s.playing;
        std::vector<float> out;
        for (int b = 0; b < 300; ++b)
        {
            rig.head.ppq = (double) rig.done / 24000.0;
            const auto buffer = rig.block (173);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 173);
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 173);
        }
        outputs.push_back (std::move (out));
    }

    std::vector<float> expected;
    long long done = 0;
    for (int b = 0; b < 300; ++b, done += 173)
    {
        auto l = noise (173, (std::uint32_t) done + 1), r = noise (173, (std::uint32_t) done + 9);
        alone.process (l.data(), r.data(), l.data(), r.data(), 173, c);
        expected.insert (expected.end(), l.begin(), l.end());
        expected.insert (expected.end(), r.begin(), r.end());
    }

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        ASSERT_EQ (outputs[i].size(), expected.size());
        EXPECT_EQ (std::memcmp (outputs[i].data(), expected.data(), expected.size() * sizeof (float)), 0) << "setup " << i;
    }
}

TEST (Sync, NonsensePositionsGiveNoSyncRatherThanRacingSegments)
{
    // Positions that step back a little every block, and one that never moves:
    // after at most one restart, segments run free at their own length.
    for (const double stepBack : { 0.001, 0.0 })
    {
        Rig rig;
        rig.head.bpm = 120.0;
        rig.head.playing = true;
        double ppq = 8.0;
        while (rig.done < 4 * 48000)
        {
            rig.head.ppq = ppq;
            rig.block (256);
            ppq = stepBack > 0.0 ? ppq - stepBack : ppq;
        }
        std::vector<long long> starts (rig.reverseStarts.begin(), rig.reverseStarts.end());
        ASSERT_GE (starts.size(), 10u);
        for (size_t i = 2; i < starts.size(); ++i)
            EXPECT_EQ (starts[i] - starts[i - 1], segmentFrames (0.5f, 250.0f)) << "step back " << stepBack << " at " << starts[i];
    }
}

TEST (Sync, EngineHooksMatchTheReferenceAndTheRunMatchesFrameByFrame)
{
    // The same grid driven into the run (both encodings), into the per-frame
    // call and into the reference model: run and per-frame bit for bit, and
    // the segments of the reference exactly.
    WarpEngine run, sse2, frames;
    ReferenceWarpEngine reference;
    run.prepare (rate);
    sse2.prepare (rate);
    sse2.useWideVectors (false); // the other encoding, where the processor has AVX
    frames.prepare (rate);
    reference.prepare (rate);

    WarpEngine::Controls c;
    c.x = 0.62f;
    c.y = 1.0f;
    c.window = 211.0f;
    c.mode = 2;

    const auto input = noise (2 * 60000, 3);
    std::vector<float> outRun (2 * 60000), outSse2 (2 * 60000), outFrames (2 * 60000);
    const int gridEvery = 7919; // a prime, so grid points fall anywhere in a segment
    int at = 0;
    double worst = 0.0;
    while (at < 60000)
    {
        // Grid points, and two jumps in the song that cut segments short.
        if ((at % gridEvery == 0 && at > 0) || at == 30000 || at == 45001)
        {
            run.startSegments();
            sse2.startSegments();
            frames.startSegments();
            reference.startSegments();
        }
        const int gridPoint = std::min (60000, (at / gridEvery + 1) * gridEvery);
        run.limitSegments (gridPoint - at);
        sse2.limitSegments (gridPoint - at);
        frames.limitSegments (gridPoint - at);
        reference.limitSegments (gridPoint - at);
        int next = gridPoint;
        for (int jump : { 30000, 45001 })
            if (jump > at && jump < next)
                next = jump;

        const int n = next - at;
        run.process (input.data() + at, input.data() + 60000 + at, outRun.data() + at, outRun.data() + 60000 + at, n, c);
        sse2.process (input.data() + at, input.data() + 60000 + at, outSse2.data() + at, outSse2.data() + 60000 + at, n, c);
        for (int i = at; i < next; ++i)
        {
            const auto o = frames.process ({ input[(size_t) i], input[(size_t) (60000 + i)] }, c);
            outFrames[(size_t) i] = o[0];
            outFrames[(size_t) (60000 + i)] = o[1];
            const auto want = reference.process ({ input[(size_t) i], input[(size_t) (60000 + i)] }, c);
            worst = std::max (worst, (double) std::abs (want[0] - o[0]));
            ASSERT_EQ (frames.reverseLength, reference.reverseLength) << i;
            ASSERT_EQ (frames.stutterLength, reference.stutterLength) << i;
            ASSERT_EQ (frames.stutterStart, reference.stutterStart) << i;
            ASSERT_EQ (frames.stutterRepeats, reference.stutterRepeats) << i;
        }
        at = next;
    }
    EXPECT_EQ (std::memcmp (outRun.data(), outFrames.data(), outRun.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (outSse2.data(), outFrames.data(), outRun.size() * sizeof (float)), 0);
    EXPECT_LT (worst, 1.0e-5);
}

TEST (SyncState, AStateFromBeforeSyncLoadsWithSyncOff)
{
    // What version 0.1.1 saved: the fourteen parameters and nothing else.
    const char* old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VORN_XY>"
                      "<PARAM id=\"x\" value=\"0.2\"/><PARAM id=\"y\" value=\"0.9\"/><PARAM id=\"window\" value=\"300\"/>"
                      "<PARAM id=\"feedback\" value=\"0.4\"/><PARAM id=\"dirt\" value=\"0.1\"/><PARAM id=\"tone\" value=\"0.5\"/>"
                      "<PARAM id=\"mix\" value=\"0.6\"/><PARAM id=\"output\" value=\"-3\"/><PARAM id=\"mode\" value=\"2\"/>"
                      "<PARAM id=\"engage\" value=\"0\"/><PARAM id=\"touchInvert\" value=\"0\"/><PARAM id=\"ccX\" value=\"-1\"/>"
                      "<PARAM id=\"ccY\" value=\"-1\"/><PARAM id=\"ccTouch\" value=\"-1\"/></VORN_XY>";
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (old), blob);

    VornProcessor p;
    p.setParameter (ParamId::sync, 1.0f);
    p.setParameter (ParamId::division, 0.0f);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (vorntest::plain (p, ParamId::sync), 0.0f);
    EXPECT_EQ (vorntest::plain (p, ParamId::division), 4.0f);
    EXPECT_EQ (vorntest::plain (p, ParamId::window), 300.0f);
    EXPECT_EQ (vorntest::plain (p, ParamId::mode), 2.0f);
}

TEST (Sync, AnyReportedPositionOrTempoGivesFiniteOutputAndNoRacingSegments)
{
    // Per block: what the host says. None of it may start segments faster than
    // the free-running ones by more than the first restart, or make the output
    // anything but finite.
    const double nan = std::nan (""), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double bpm;
        std::function<double (int)> ppq;
    };
    const Case cases[] = {
        { "NaN position", 120.0, [=] (int) { return nan; } },
        { "infinite position", 120.0, [=] (int b) { return b % 2 ? inf : -inf; } },
        { "huge position", 120.0, [] (int b) { return 1.0e300 + b; } },
        { "negative, running", 120.0, [] (int b) { return -50.0 + b * 256.0 / 24000.0; } },
        { "jumping every block", 120.0, [] (int b) { return (b * 7919 % 101) * 0.37; } },
        { "running backwards fast", 120.0, [] (int b) { return 100.0 - b * 0.5; } },
        { "tempo NaN", nan, [] (int b) { return b * 256.0 / 24000.0; } },
        { "tempo infinite", inf, [] (int b) { return b * 256.0 / 24000.0; } },
        { "tempo tiny", 1.0e-300, [] (int b) { return b * 256.0 / 24000.0; } },
        { "tempo huge", 1.0e300, [] (int b) { return b * 256.0 / 24000.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.head.bpm = c.bpm;
        rig.head.playing = true;
        bool finite = true;
        for (int b = 0; b < 375; ++b) // 2 s
        {
            rig.head.ppq = c.ppq (b);
            const auto out = rig.block (256);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    finite = finite && std::isfinite (out.getSample (ch, i));
        }
        EXPECT_TRUE (finite);
        // At most a grid start and a free-running one per 250 ms grid cell (16
        // in 2 s) plus the first, and no more than 2 s / 153 ms free-running
        // starts without a tempo; a segment restarted every block would give 375.
        EXPECT_LE (rig.reverseStarts.size(), 17u);
    }
}
