// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// On stage: tap tempo and MIDI clock where the host gives no tempo, presets
// from program changes and learned switches, and the player's own presets in
// their folder. Everything goes through the processor's own calls.
#include <gtest/gtest.h>

#include "Headless.h"
#include "PluginProcessor.h"
#include "TestUtils.h"
#include "UserPresets.h"

#include <cmath>
#include <map>
#include <set>
#include <vector>

using vorntest::plain;

namespace
{
constexpr double rate = 48000.0;

/** Reports a tempo, or nothing, as the test sets it. */
struct TempoHead : juce::AudioPlayHead
{
    double bpm = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm (bpm);
        return info;
    }
};

/** A synced processor played in fixed blocks, MIDI placed at absolute samples. */
struct Stage
{
    VornProcessor p;
    TempoHead head;
    long long done = 0;
    std::multimap<long long, std::vector<juce::uint8>> pending; // sample -> message
    std::set<long long> reverseStarts;

    Stage()
    {
        p.setPlayHead (&head);
        p.setParameter (ParamId::sync, 1.0f);
        p.setParameter (ParamId::division, 6.0f); // 1/4
        p.setParameter (ParamId::mode, 1.0f);     // reverse: a segment start is easy to see
        p.setParameter (ParamId::x, 0.5f);
        p.setParameter (ParamId::y, 1.0f);
        p.setParameter (ParamId::engage, 1.0f);
        p.prepareToPlay (rate, 256);
    }

    void at (long long sample, std::vector<juce::uint8> bytes) { pending.emplace (sample, std::move (bytes)); }

    /** Plays blocks of 256 until `until`. */
    void playUntil (long long until)
    {
        while (done < until)
        {
            const int n = (int) std::min<long long> (256, until - done);
            juce::AudioBuffer<float> b (2, n);
            const auto noise = vorntest::noise (n, (std::uint32_t) done + 3);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    b.setSample (ch, i, noise[(size_t) i]);
            juce::MidiBuffer midi;
            while (! pending.empty() && pending.begin()->first < done + n)
            {
                const auto& [s, bytes] = *pending.begin();
                midi.addEvent (bytes.data(), (int) bytes.size(), (int) std::max<long long> (0, s - done));
                pending.erase (pending.begin());
            }
            p.processBlock (b, midi);
            done += n;
            reverseStarts.insert (done - (long long) p.engine.reverseCount);
        }
    }
};

std::vector<juce::uint8> cc (int number, int value, int channel = 0)
{
    return { (juce::uint8) (0xb0 | channel), (juce::uint8) number, (juce::uint8) value };
}

/** A preset folder of its own for one test, as XDG_DATA_HOME. */
struct PresetFolder
{
    juce::File root = vorntest::freshTempFolder ("vorn-xy-live");
    juce::File folder = root.getChildFile ("VORN XY/Presets");

    PresetFolder()
    {
        folder.createDirectory();
        setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);
    }
    ~PresetFolder()
    {
        keepTestsOffUserPresets();
        root.deleteRecursively();
    }
    void write (const juce::String& fileName, const juce::String& text) const { folder.getChildFile (fileName).replaceWithText (text); }
};
} // namespace

//==============================================================================
TEST (Live, TapsGiveTheAverageOfTheLastIntervals)
{
    // Taps learned to a controller, sent at the given seconds; a release
    // (value 0) between taps must do nothing.
    struct Case
    {
        const char* what;
        std::vector<double> taps;
        double bpm; // 0: none
    };
    const Case cases[] = {
        { "one tap is no tempo", { 1.0 }, 0.0 },
        { "two taps start it", { 1.0, 1.5 }, 120.0 },
        { "the average of the last four intervals", { 1.0, 1.48, 2.0, 2.49, 3.0, 3.52 }, 60.0 * 4 / (3.52 - 1.48) },
        { "a pause of more than 2 s starts over", { 1.0, 1.5, 3.6, 4.0 }, 150.0 },
        { "a 2 s interval is 30 BPM", { 1.0, 3.0 }, 30.0 },
        { "a bounce sooner than 200 ms is ignored", { 1.0, 1.05, 1.5, 1.52, 2.0 }, 120.0 },
        { "200 ms is 300 BPM", { 1.0, 1.2, 1.4 }, 300.0 },
        { "a new tempo restarts the average", { 1.0, 1.5, 2.0, 2.5, 2.8, 3.1 }, 200.0 },
    };
    for (const auto& c : cases)
    {
        Stage s;
        s.p.learnTarget.store (LearnTarget::tap);
        s.at (10, cc (80, 127)); // learned, and no tap
        for (double t : c.taps)
        {
            s.at (juce::roundToInt (t * rate), cc (80, 127, 3));
            s.at (juce::roundToInt ((t + 0.1) * rate), cc (80, 0, 3));
        }
        s.playUntil (juce::roundToInt ((c.taps.back() + 0.5) * rate));
        EXPECT_EQ (s.p.tapCode.load(), 80) << c.what;
        EXPECT_NEAR (s.p.tappedTempo.load(), c.bpm, 0.01) << c.what;
        EXPECT_NEAR (s.p.hostTempo.load(), c.bpm, 0.01) << c.what;
        EXPECT_EQ (s.p.tempoSource.load(), c.bpm > 0.0 ? TempoSource::taps : TempoSource::none) << c.what;
    }
}

TEST (Live, ATappedTempoSetsTheSliceAndTheHostsTempoComesFirst)
{
    Stage s;
    s.p.tapCode.store (128 + 36); // a note
    for (int k = 0; k < 4; ++k)
    {
        s.at (k * 30000 + 100, { 0x99, 36, 100 });
        s.at (k * 30000 + 5000, { 0x89, 36, 0 });
    }
    s.playUntil (4 * 30000);
    EXPECT_NEAR (s.p.tappedTempo.load(), 96.0, 1.0e-6); // 625 ms a beat
    s.playUntil (4 * 30000 + 24000);
    EXPECT_NEAR (s.p.engine.smoothed.window, 625.0f, 0.05f);
    EXPECT_EQ (plain (s.p, ParamId::window), 180.0f);

    // A host tempo wins; without it the taps are back.
    s.head.bpm = 120.0;
    s.playUntil (s.done + 24000);
    EXPECT_EQ (s.p.tempoSource.load(), TempoSource::host);
    EXPECT_NEAR (s.p.engine.smoothed.window, 500.0f, 0.05f);
    s.head.bpm = 0.0;
    s.playUntil (s.done + 256);
    EXPECT_EQ (s.p.tempoSource.load(), TempoSource::taps);
    EXPECT_FLOAT_EQ (s.p.hostTempo.load(), 96.0f);
}

TEST (Live, AJitteryClockGivesASteadyTempoAndAGridLockedToStart)
{
    // A drum machine at 120 BPM whose clocks arrive up to a millisecond early
    // or late; Start just before clock 240. Beat 0 is that clock's true time.
    for (const double bpm : { 120.0, 87.5, 180.0 })
    {
        Stage s;
        s.p.tapCode.store (80);
        s.at (100, cc (80, 127)); // taps at 60 BPM, which the clock overrides
        s.at (100 + 48000, cc (80, 127));

        const double perClock = rate * 60.0 / (bpm * 24.0);
        const double first = 3000.0;
        const int startClock = 240;
        std::uint32_t seed = 11;
        auto jitter = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0) * 0.001 * rate;
        };
        const int clocks = 24 * 40;
        for (int k = 0; k < clocks; ++k)
            s.at (juce::roundToInt (first + k * perClock + jitter()), { 0xf8 });
        const double beat0 = first + startClock * perClock;
        s.at (juce::roundToInt (beat0 - 0.002 * rate), { 0xfa });

        // Tempo, once four beats are in, never more than 0.1 BPM off (0.03 measured).
        double lowest = 1.0e9, highest = 0.0;
        while (s.done < (long long) (first + clocks * perClock))
        {
            s.playUntil (s.done + 256);
            if (s.done > first + 96 * perClock)
            {
                EXPECT_EQ (s.p.tempoSource.load(), TempoSource::midiClock);
                lowest = std::min (lowest, (double) s.p.hostTempo.load());
                highest = std::max (highest, (double) s.p.hostTempo.load());
            }
        }
        EXPECT_NEAR (lowest, bpm, 0.1);
        EXPECT_NEAR (highest, bpm, 0.1);

        // Segments start on every beat from beat 0 (the first in the block
        // after it), within half a millisecond (10 samples measured).
        const double beat = 24.0 * perClock;

        for (int b = 1; beat0 + b * beat < s.done - beat; ++b)
        {
            const double expected = beat0 + b * beat;
            const auto near = s.reverseStarts.lower_bound ((long long) (expected - 24));
            ASSERT_NE (near, s.reverseStarts.end());
            EXPECT_LE (std::abs ((double) *near - expected), 24.0) << bpm << " BPM, beat " << b;
        }

        // The clock stops: after half a second the taps are back.
        s.playUntil (s.done + 30000);
        EXPECT_EQ (s.p.tempoSource.load(), TempoSource::taps) << bpm;
        EXPECT_NEAR (s.p.hostTempo.load(), 60.0f, 1.0e-3f);
    }
}

TEST (Live, AClockThatChangesTempoIsFollowedWithinBeats)
{
    // 120 BPM, then 140 and then 90 BPM, each for eight beats, with the same
    // jitter: four beats after each change the tempo is the new one.
    Stage s;
    std::uint32_t seed = 7;
    auto jitter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0) * 0.001 * rate;
    };
    double t = 1000.0;
    std::vector<std::pair<double, double>> checks; // sample, tempo due
    for (const double bpm : { 120.0, 140.0, 90.0 })
    {
        const double perClock = rate * 60.0 / (bpm * 24.0);
        for (int k = 0; k < 24 * 8; ++k, t += perClock)
        {
            s.at (juce::roundToInt (t + jitter()), { 0xf8 });
            if (k >= 24 * 4 && k % 24 == 0)
                checks.push_back ({ t, bpm });
        }
    }
    for (const auto& [at, bpm] : checks)
    {
        s.playUntil ((long long) at);
        EXPECT_NEAR (s.p.hostTempo.load(), bpm, 0.1) << "at sample " << at;
    }
}

TEST (Live, StopAndContinueHoldAndResumeTheSongPosition)
{
    // Clocks at 120 BPM throughout; Start, a Stop after 2.5 beats, Continue
    // a while later: the beats after Continue fall where the song, counted in
    // clocks that played, reaches them. A Song Position Pointer then moves it.
    Stage s;
    const double perClock = rate * 60.0 / (120.0 * 24.0); // 1000 samples
    for (int k = 0; k < 24 * 30; ++k)
        s.at ((long long) (k * perClock), { 0xf8 });
    s.at ((long long) (96 * perClock) - 10, { 0xfa });  // clock 96 is beat 0
    s.at ((long long) (156 * perClock) - 10, { 0xfc }); // stopped after clock 155: 59 clocks played
    s.at ((long long) (300 * perClock) - 10, { 0xfb }); // clock 300 plays position 60
    s.at ((long long) (500 * perClock) - 10, { 0xfc });
    s.at ((long long) (510 * perClock) - 10, { 0xf2, 8, 0 }); // sixteenth 8: beat 2
    s.at ((long long) (520 * perClock) - 10, { 0xfb });       // clock 520 plays position 48
    s.playUntil ((long long) (700 * perClock));

    // Position 72 (beat 3) at clock 312, then beat 4 at 336 ...; after the
    // pointer, beat 3 at clock 544.
    for (const int clock : { 312, 336, 360, 384, 408, 432, 456, 480, 544, 568, 592, 616, 640 })
    {
        const double expected = clock * perClock;
        const auto near = s.reverseStarts.lower_bound ((long long) (expected - 24));
        ASSERT_NE (near, s.reverseStarts.end());
        EXPECT_LE (std::abs ((double) *near - expected), 24.0) << "clock " << clock;
    }
    // While stopped (clocks 156 to 299) segments run free: none starts on
    // what would have been a beat of the song running on.
    EXPECT_EQ (s.reverseStarts.count ((long long) (168 * perClock)), 0u);
}

//==============================================================================
namespace
{
/** The processor's values for the keys of `like`. */
std::map<std::string, float> soundOf (VornProcessor& p, const std::map<std::string, float>& like)
{
    std::map<std::string, float> out;
    for (const auto& entry : like)
        out[entry.first] = plain (p, entry.first.c_str());
    return out;
}

/** What a factory preset sets: its sound, and sync off (the division stays). */
std::map<std::string, float> soundOf (const VornProcessor::Preset& row)
{
    const float values[] { row.x, row.y, row.window, row.feedback, row.dirt, row.tone, row.mix, (float) row.mode, 0.0f };
    std::map<std::string, float> out;
    for (size_t k = 0; k < std::size (values); ++k)
        out[UserPresets::soundIds[k]] = values[k];
    return out;
}

/** A gesture around each of the first `count` parameters a preset sets. */
void expectGestures (const vorntest::HostRecorder& host, VornProcessor& p, const std::string& what, size_t count)
{
    ASSERT_EQ (host.events.size(), 3 * count) << what;
    for (size_t k = 0; k < count; ++k)
    {
        const int index = vorntest::indexOf (p, UserPresets::soundIds[k]);
        EXPECT_EQ (host.events[3 * k].kind, 'b') << what;
        EXPECT_EQ (host.events[3 * k + 1].kind, 'v') << what;
        EXPECT_EQ (host.events[3 * k + 2].kind, 'e') << what;
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ (host.events[3 * k + j].index, index) << what;
    }
}
} // namespace

TEST (Live, ProgramChangesSelectTheFactoryThenTheUserPresets)
{
    PresetFolder folder;
    folder.write ("b side.preset", "vorn-xy-preset = 1\nx = 0.1\ny = 0.2\nwindow = 300\nfeedback = 0.3\ndirt = 0.4\ntone = 0.5\nmix = 0.6\nmode = 3\n");
    folder.write ("A side.preset", "vorn-xy-preset = 1\nx = 0.9\ny = 0.8\nwindow = 40\nfeedback = 0.7\ndirt = 0.6\ntone = 0.5\nmix = 0.4\nmode = 2\n");
    folder.write ("c synced.preset", "vorn-xy-preset = 1\nx = 0.5\ny = 0.5\nwindow = 200\nfeedback = 0.1\ndirt = 0.2\ntone = 0.3\nmix = 0.9\nmode = 1\n"
                                     "sync = 1\ndivision = 2\n");

    Stage s;
    ASSERT_EQ (s.p.userPresets().size(), 3u);
    // Files from before sync was kept play their window: sync off.
    const std::map<std::string, float> aSide { { "x", 0.9f }, { "y", 0.8f }, { "window", 40.0f }, { "feedback", 0.7f }, { "dirt", 0.6f }, { "tone", 0.5f }, { "mix", 0.4f }, { "mode", 2.0f }, { "sync", 0.0f } };
    const std::map<std::string, float> bSide { { "x", 0.1f }, { "y", 0.2f }, { "window", 300.0f }, { "feedback", 0.3f }, { "dirt", 0.4f }, { "tone", 0.5f }, { "mix", 0.6f }, { "mode", 3.0f }, { "sync", 0.0f } };
    const std::map<std::string, float> cSynced { { "x", 0.5f }, { "y", 0.5f }, { "window", 200.0f }, { "feedback", 0.1f }, { "dirt", 0.2f }, { "tone", 0.3f }, { "mix", 0.9f }, { "mode", 1.0f }, { "sync", 1.0f }, { "division", 2.0f } };
    s.p.setParameter (ParamId::output, -6.0f);

    struct Case
    {
        int program, channel;
        std::map<std::string, float> sound;
    };
    const Case cases[] = {
        { 0, 0, soundOf (VornProcessor::presets[0]) },
        { 3, 15, soundOf (VornProcessor::presets[3]) },
        { 4, 9, soundOf (VornProcessor::presets[4]) },
        { 5, 0, aSide }, // name order, any case
        { 6, 4, bSide },
        { 7, 1, cSynced },
    };
    for (const auto& c : cases)
    {
        // Synced before: a preset says whether it follows the tempo.
        s.p.setParameter (ParamId::sync, 1.0f);
        s.p.setParameter (ParamId::division, 6.0f);
        vorntest::HostRecorder host (s.p);
        s.at (s.done + 17, { (juce::uint8) (0xc0 | c.channel), (juce::uint8) c.program });
        s.playUntil (s.done + 256);
        const auto what = "program " + std::to_string (c.program);
        for (const auto& [id, value] : c.sound)
            EXPECT_FLOAT_EQ (plain (s.p, id.c_str()), value) << what << " " << id;
        expectGestures (host, s.p, what, c.sound.size());
        EXPECT_EQ (plain (s.p, ParamId::division), c.sound.count (ParamId::division) != 0 ? c.sound.at (ParamId::division) : 6.0f) << what;
        EXPECT_EQ (s.p.currentPreset.load(), c.program);
        // The gate, the output level and the MIDI assignments stay.
        EXPECT_EQ (plain (s.p, ParamId::output), -6.0f);
        EXPECT_EQ (plain (s.p, ParamId::engage), 1.0f);
    }

    // A program with no preset, or with program changes turned off, changes nothing.
    for (const bool on : { true, false })
    {
        s.p.programChanges.store (on);
        vorntest::HostRecorder host (s.p);
        s.at (s.done + 1, { 0xc0, (juce::uint8) (on ? 8 : 1) });
        s.playUntil (s.done + 256);
        EXPECT_TRUE (host.events.empty()) << on;
        EXPECT_EQ (soundOf (s.p, cSynced), cSynced);
    }
}

TEST (Live, LearnedSwitchesStepThroughThePresetsRound)
{
    PresetFolder folder;
    folder.write ("Mine.preset", "vorn-xy-preset = 1\nx = 0.25\ny = 0.5\nwindow = 100\nfeedback = 0\ndirt = 0\ntone = 0.5\nmix = 1\nmode = 1\n");
    Stage s;
    s.p.setParameter (ParamId::ccX, 20.0f);

    // Learning refuses a controller taken by another assignment.
    s.p.learnTarget.store (LearnTarget::nextPreset);
    s.at (1, cc (20, 127));
    s.at (2, cc (21, 127));
    s.playUntil (256);
    EXPECT_EQ (s.p.nextPresetCode.load(), 21);
    s.p.learnTarget.store (LearnTarget::previousPreset);
    s.at (s.done + 1, { 0x90, 40, 90 });
    s.playUntil (s.done + 256);
    EXPECT_EQ (s.p.previousPresetCode.load(), 128 + 40);
    EXPECT_EQ (s.p.currentPreset.load(), -1);

    // Next from nothing is the first; past the user's own it wraps; a
    // release or a note-off does nothing.
    const struct
    {
        std::vector<juce::uint8> message;
        int preset;
    } steps[] = {
        { cc (21, 127), 0 },
        { cc (21, 0), 0 },
        { cc (21, 100), 1 },
        { { 0x90, 40, 64 }, 0 },
        { { 0x80, 40, 0 }, 0 },
        { { 0x90, 40, 64 }, 5 },
        { { 0x90, 40, 64 }, 4 },
        { cc (21, 127), 5 },
        { cc (21, 127), 0 },
        { { 0x90, 40, 0 }, 0 },
        { { 0x9f, 40, 127 }, 5 },
    };
    for (const auto& step : steps)
    {
        s.at (s.done + 5, step.message);
        s.playUntil (s.done + 256);
        EXPECT_EQ (s.p.currentPreset.load(), step.preset);
    }
    EXPECT_FLOAT_EQ (plain (s.p, ParamId::x), 0.25f);
    EXPECT_FLOAT_EQ (plain (s.p, ParamId::window), 100.0f);
    EXPECT_EQ (plain (s.p, ParamId::ccX), 20.0f);

    s.p.clearMappings();
    EXPECT_EQ (s.p.nextPresetCode.load(), -1);
    EXPECT_EQ (s.p.previousPresetCode.load(), -1);
}

TEST (Live, StageSettingsAreKeptInTheStateAndOldStatesLoadTheirDefaults)
{
    VornProcessor a;
    a.tappedTempo.store (133.5);
    a.tapCode.store (64);
    a.nextPresetCode.store (128 + 60);
    a.previousPresetCode.store (3);
    a.programChanges.store (false);
    a.setParameter (ParamId::x, 0.2f);
    juce::MemoryBlock saved;
    a.getStateInformation (saved);

    VornProcessor b;
    ASSERT_TRUE (b.loadState (saved.getData(), (int) saved.getSize()));
    EXPECT_EQ (b.tappedTempo.load(), 133.5);
    EXPECT_EQ (b.tapCode.load(), 64);
    EXPECT_EQ (b.nextPresetCode.load(), 128 + 60);
    EXPECT_EQ (b.previousPresetCode.load(), 3);
    EXPECT_FALSE (b.programChanges.load());
    EXPECT_FLOAT_EQ (plain (b, ParamId::x), 0.2f);

    // With none of them in use the state is what this version saved before
    // they existed.
    VornProcessor fresh;
    juce::MemoryBlock unused;
    fresh.getStateInformation (unused);
    const auto unusedXml = juce::AudioProcessor::getXmlFromBinary (unused.getData(), (int) unused.getSize());
    ASSERT_NE (unusedXml, nullptr);
    EXPECT_EQ (unusedXml->getNumAttributes(), 0);

    // A released state has none of them: loading it brings back the defaults,
    // as does a state holding nonsense in their place.
    juce::MemoryBlock golden;
    ASSERT_TRUE (juce::File (VORN_TEST_DATA "/state-0.1.1.bin").loadFileAsData (golden));
    ASSERT_TRUE (b.loadState (golden.getData(), (int) golden.getSize()));
    EXPECT_EQ (b.tappedTempo.load(), 0.0);
    EXPECT_EQ (b.tapCode.load(), -1);
    EXPECT_EQ (b.nextPresetCode.load(), -1);
    EXPECT_EQ (b.previousPresetCode.load(), -1);
    EXPECT_TRUE (b.programChanges.load());

    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("tapTempo", "1e999");
    xml->setAttribute ("tapCode", "300");
    xml->setAttribute ("nextPresetCode", "nan");
    xml->setAttribute ("programChanges", "yes");
    juce::MemoryBlock odd;
    juce::AudioProcessor::copyXmlToBinary (*xml, odd);
    ASSERT_TRUE (b.loadState (odd.getData(), (int) odd.getSize()));
    EXPECT_EQ (b.tappedTempo.load(), 0.0);
    EXPECT_EQ (b.tapCode.load(), -1);
    EXPECT_EQ (b.nextPresetCode.load(), -1);
    EXPECT_EQ (b.previousPresetCode.load(), 3);
    EXPECT_TRUE (b.programChanges.load());
}

//==============================================================================
TEST (UserPresetFiles, SaveRenameDeleteInTheFolder)
{
    PresetFolder folder;
    VornProcessor p;
    p.preset (2);
    p.setParameter (ParamId::x, 0.123f);
    p.setParameter (ParamId::sync, 1.0f);
    p.setParameter (ParamId::division, 2.0f);
    EXPECT_EQ (p.saveUserPreset ("Lead, bridge"), "");
    EXPECT_EQ (p.currentPreset.load(), 5);

    // One small readable file; nothing else left in the folder.
    const auto file = folder.folder.getChildFile ("Lead, bridge.preset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("vorn-xy-preset = 1\nx = 0.123\n")) << text;
    EXPECT_TRUE (text.contains ("\nwindow = 95\n")) << text;
    EXPECT_TRUE (text.endsWith ("\nmode = 2  # Stutter\nsync = 1\ndivision = 2  # 1/16\n")) << text;
    EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);

    // A new instance (another format, the renderer) sees it and selects it.
    VornProcessor other;
    ASSERT_EQ (other.userPresets().size(), 1u);
    EXPECT_TRUE (other.selectPreset (5));
    EXPECT_FLOAT_EQ (plain (other, ParamId::x), 0.123f);
    EXPECT_FLOAT_EQ (plain (other, ParamId::window), 95.0f);
    EXPECT_FLOAT_EQ (plain (other, ParamId::mode), 2.0f);
    EXPECT_EQ (plain (other, ParamId::sync), 1.0f);
    EXPECT_EQ (plain (other, ParamId::division), 2.0f);

    // An instance that is already open picks the change up when it looks,
    // and does not read the folder again when nothing changed.
    VornProcessor open;
    const int generation = open.userPresetGeneration;
    open.refreshUserPresetsIfChanged();
    EXPECT_EQ (open.userPresetGeneration, generation);
    EXPECT_EQ (p.saveUserPreset ("Later"), "");
    open.refreshUserPresetsIfChanged();
    EXPECT_EQ (open.userPresetGeneration, generation + 1);
    ASSERT_EQ (open.userPresets().size(), 2u);
    EXPECT_EQ (p.deleteUserPreset ("Later"), "");
    open.refreshUserPresetsIfChanged();
    EXPECT_EQ (open.userPresets().size(), 1u);

    // Overwrite, rename, delete; names that cannot be refused with a reason.
    p.setParameter (ParamId::x, 0.5f);
    EXPECT_EQ (p.saveUserPreset ("Lead, bridge"), "");
    EXPECT_EQ (p.saveUserPreset ("Clean"), "");
    EXPECT_TRUE (file.loadFileAsString().contains ("\nx = 0.5\n"));
    EXPECT_NE (p.renameUserPreset ("Clean", "Lead, bridge"), "");
    EXPECT_EQ (p.renameUserPreset ("Lead, bridge", "Solo"), "");
    for (const char* bad : { "", " padded", "a/b", ".hidden", "Melted tape", "SLOW COLLAPSE", "tab\there" })
    {
        EXPECT_NE (p.saveUserPreset (bad), "") << bad;
        EXPECT_NE (p.renameUserPreset ("Solo", bad), "") << bad;
    }
    ASSERT_EQ (p.userPresets().size(), 2u);
    EXPECT_EQ (p.userPresets()[0].name, "Clean");
    EXPECT_EQ (p.userPresets()[1].name, "Solo");
    EXPECT_EQ (p.deleteUserPreset ("Clean"), "");
    EXPECT_NE (p.deleteUserPreset ("Clean"), "");
    ASSERT_EQ (p.userPresets().size(), 1u);
    EXPECT_FALSE (p.selectPreset (6));
    EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (UserPresetFiles, DamagedOrForeignFilesAreSkippedWithANotice)
{
    PresetFolder folder;
    const juce::String good = "vorn-xy-preset = 1\nx = 0.3\ny = 0.5\nwindow = 100\nfeedback = 0\ndirt = 0\ntone = 0.5\nmix = 1\nmode = 1\n";
    folder.write ("good.preset", good);
    folder.write ("commented.preset", "# mine\n\nvorn-xy-preset = 1  # format\r\nmode = 0\nx=1\ny = 1\nwindow = 1e2\nfeedback = 0\n"
                                      "dirt = 0\ntone = +0.5\nmix = 1\nfuture = 7\n");
    const struct
    {
        const char* name;
        juce::String text;
    } damaged[] = {
        { "empty", "" },
        { "foreign", "[preset]\nx = 1\n" },
        { "newer", "vorn-xy-preset = 2\n" + good.fromFirstOccurrenceOf ("\n", false, false) },
        { "cut", good.substring (0, 60) },
        { "nan", good.replace ("x = 0.3", "x = nan") },
        { "twice", good + "x = 0.4\n" },
        { "words", good.replace ("mix = 1", "mix = loud") },
        { "sync words", good + "sync = on\n" },
        { "huge", good + juce::String::repeatedString ("# padding\n", 500) },
        { "Melted tape", good },
    };
    for (const auto& d : damaged)
        folder.write (juce::String (d.name) + ".preset", d.text);
    folder.folder.getChildFile ("binary.preset").replaceWithData ("\xff\xfe\x00\x01", 4);
    folder.write ("notes.txt", "not a preset");
    folder.write (".vorn-xy-preset-abc123", good); // a write under way

    const auto scan = UserPresets::scan (folder.folder);
    ASSERT_EQ (scan.presets.size(), 2u);
    EXPECT_EQ (scan.presets[0].name, "commented");
    EXPECT_EQ (scan.presets[1].name, "good");
    // Written before sync was kept: sync off, the division left as it is.
    const auto& old = scan.presets[0].sound;
    EXPECT_EQ ((std::vector<float> (old.begin(), old.begin() + 9)), (std::vector<float> { 1.0f, 1.0f, 100.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f }));
    EXPECT_TRUE (std::isnan (old[9]));
    EXPECT_EQ (scan.notices.size(), (int) std::size (damaged) + 1);
    for (const auto& d : damaged)
        EXPECT_TRUE (scan.notices.joinIntoString ("\n").contains (juce::String (d.name) + ".preset: ")) << d.name;

    VornProcessor p;
    EXPECT_EQ (p.userPresets().size(), 2u);
    EXPECT_EQ (p.userPresetNotices(), scan.notices);
}
