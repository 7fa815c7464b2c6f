// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Segment restarts on the song's grid, through the processor's own calls: the
// same output whatever the host's block size, and no restart that cuts a
// running segment instead of fading it out.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "TestUtils.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

/** Reports the song the test scripts, block by block. */
struct SongHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        return info;
    }
};

/** What the host does at the start of the block that begins at `sample`:
    may change the tempo, move the song position or switch sync. */
using Script = std::function<void (long long sample, SongHead&, VornProcessor&)>;

struct Play
{
    float x;
    int mode;     // 1 reverse, 2 stutter, 3 chaos
    int division; // index into TempoGrid::divisions
};

/** Renders `frames` frames of `input` (left and right the same) in blocks of
    `block`, the song at 120 BPM from 0 unless the script says otherwise. */
std::vector<float> render (const Play& s, int block, long long frames, const std::vector<float>& input, const Script& script)
{
    VornProcessor p;
    SongHead head;
    p.setPlayHead (&head);
    p.setParameter (ParamId::sync, 1.0f);
    p.setParameter (ParamId::division, (float) s.division);
    p.setParameter (ParamId::x, s.x);
    p.setParameter (ParamId::y, 1.0f);
    p.setParameter (ParamId::mix, 1.0f);
    p.setParameter (ParamId::feedback, 0.0f);
    p.setParameter (ParamId::dirt, 0.0f);
    p.setParameter (ParamId::tone, 1.0f);
    p.setParameter (ParamId::mode, (float) s.mode);
    p.setParameter (ParamId::engage, 1.0f);
    p.prepareToPlay (rate, block);

    std::vector<float> out ((size_t) frames);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (long long done = 0; done < frames;)
    {
        const int n = (int) std::min<long long> (block, frames - done);
        if (script)
            script (done, head, p);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (buffer.getWritePointer (ch), input.data() + done, sizeof (float) * (size_t) n);
        p.processBlock (buffer, midi);
        std::memcpy (out.data() + done, buffer.getReadPointer (0), sizeof (float) * (size_t) n);
        head.ppq += (double) n * head.bpm / (60.0 * rate);
        done += n;
    }
    return out;
}

/** The largest step from one output sample to the next from `from` on. */
float largestStep (const std::vector<float>& out, size_t from)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < out.size(); ++i)
        largest = std::max (largest, std::abs (out[i] - out[i - 1]));
    return largest;
}
} // namespace

TEST (SyncRestarts, AtAFixedTempoTheOutputIsTheSameForEveryBlockSize)
{
    // 1/32 at 120 BPM is a grid point every 3000 samples, with a segment
    // beginning inside the cell: blocks of 2048 and more hold both.
    const auto input = vorntest::noise (60000, 11);
    for (const Play s : { Play { 0.5f, 1, 0 }, Play { 0.9f, 2, 0 }, Play { 0.7f, 3, 2 }, Play { 0.2f, 2, 5 } })
    {
        SCOPED_TRACE (testing::Message() << "x " << s.x << " mode " << s.mode << " division " << s.division);
        const auto expected = render (s, 1, 60000, input, {});
        for (int block : { 7, 64, 512, 1000, 2048, 3000, 4096, 8192 })
        {
            const auto out = render (s, block, 60000, input, {});
            size_t first = 0;
            while (first < out.size() && out[first] == expected[first])
                ++first;
            EXPECT_EQ (first, out.size()) << "blocks of " << block << " differ from sample " << first;
        }
    }
}

TEST (SyncRestarts, EveryRestartFadesTheRunningSegmentOut)
{
    // A steady input makes the wet signal the segments' fade gains: a fade
    // moves by at most a few thousandths a sample, a cut by the whole level.
    // Free-running first (sync off), so that segments run mid-way when the
    // host's events arrive.
    const long long on = 24000, frames = 4 * 48000;
    const std::vector<float> input ((size_t) frames, 0.5f);

    struct Event
    {
        const char* what;
        Script script;
    };
    const auto syncOffUntil = [on] (long long sample, VornProcessor& p) {
        p.setParameter (ParamId::sync, sample < on ? 0.0f : 1.0f);
    };
    const Event events[] = {
        { "the grid, sync switched on mid-segment", [=] (long long t, SongHead&, VornProcessor& p) { syncOffUntil (t, p); } },
        { "a tempo change 120 to 90",
          [=] (long long t, SongHead& h, VornProcessor& p) {
              syncOffUntil (t, p);
              h.bpm = t < 70001 ? 120.0 : 90.0;
          } },
        { "a ramp 120 to 60",
          [=] (long long t, SongHead& h, VornProcessor& p) {
              syncOffUntil (t, p);
              h.bpm = 120.0 - 60.0 * std::clamp ((double) (t - 50000) / 96000.0, 0.0, 1.0);
          } },
        { "a division change mid-song",
          [=] (long long t, SongHead&, VornProcessor& p) {
              syncOffUntil (t, p);
              if (t >= 80000)
                  p.setParameter (ParamId::division, 3.0f); // 1/8T
          } },
        { "loops of the song",
          [=, looped = 0] (long long t, SongHead& h, VornProcessor& p) mutable {
              syncOffUntil (t, p);
              const long long loops[] = { 61111, 100000, 140000 };
              const double to[] = { 0.0, 0.3, 1.77 };
              if (looped < 3 && t >= loops[looped])
                  h.ppq = to[looped++];
          } },
    };

    for (const auto& e : events)
        for (const Play s : { Play { 0.5f, 1, 0 }, Play { 0.5f, 2, 2 }, Play { 0.9f, 1, 0 }, Play { 0.9f, 2, 4 },
                              Play { 0.3f, 3, 2 } })
            for (int block : { 64, 512, 1024, 2048, 4096 })
            {
                SCOPED_TRACE (testing::Message() << e.what << ", x " << s.x << " mode " << s.mode << " division "
                                                 << s.division << " blocks of " << block);
                const auto out = render (s, block, frames, input, e.script);
                EXPECT_LT (largestStep (out, (size_t) on), 0.03f);
            }
}
