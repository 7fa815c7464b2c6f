// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Helper of jalv-sync.sh:
//   vorn_jalv_sync_probe state DIR
//       writes an LV2 state directory for jalv -l: Stutter, engaged, the wet
//       voice alone, "Sync to Tempo" on at 1/8, or off with "off" after DIR
//   vorn_jalv_sync_probe run BPM SECONDS CLIENT [METER]
//       JACK's timebase master at BPM beats in METER (default 4/4; in 6/8 a
//       beat is an eighth note, as JACK and LV2 count them): feeds a steady tone to CLIENT's
//       audio inputs, rolls the transport from frame 0 and records CLIENT's
//       first output against the transport frame; then finds where the stutter
//       plays meet (the dips between a play's fade-out and the next one's
//       fade-in) and prints them in eighth notes of the song. Exits 0 when
//       they lie on the song's eighth notes, 3 when they lie off them.

#include <juce_audio_processors/juce_audio_processors.h>

#include <jack/jack.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "JalvState.h"

namespace
{
int writeState (const juce::File& dir, bool synced)
{
    // As in the Ardour song session: a play of 1.05 slices of 350 ms when not
    // synced, cut at the next eighth note when synced.
    return writeJalvState (dir, { { "mode", 2.0 }, { "engage", 1.0 }, { "window", 350.0 }, { "feedback", 0.0 }, { "x", 0.3 }, { "y", 1.0 }, { "mix", 1.0 }, { "dirt", 0.0 }, { "tone", 1.0 }, { "sync", synced ? 1.0 : 0.0 }, { "division", 4.0 } });
}

struct Session
{
    double bpm = 120.0;
    int beatsPerBar = 4, beatType = 4;
    jack_port_t* source = nullptr;
    jack_port_t* recorded = nullptr;
    jack_client_t* sourceClient = nullptr;
    jack_client_t* recordClient = nullptr;
    std::vector<float> take;  // by transport frame
    std::vector<char> filled; // frames written
    std::atomic<bool> done { false };
    double phase = 0.0;
};

// 480 Hz: 100 samples a period at 48 kHz, so a 100-sample RMS is steady.
int playTone (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    auto* out = static_cast<float*> (jack_port_get_buffer (s.source, frames));
    const double step = 2.0 * M_PI * 480.0 / jack_get_sample_rate (s.sourceClient);
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = (float) (0.5 * std::sin (s.phase));
        s.phase = std::fmod (s.phase + step, 2.0 * M_PI);
    }
    return 0;
}

int record (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    jack_position_t position;
    if (jack_transport_query (s.recordClient, &position) != JackTransportRolling)
        return 0;

    const auto* in = static_cast<const float*> (jack_port_get_buffer (s.recorded, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const auto at = (size_t) position.frame + i;
        if (at >= s.take.size())
        {
            s.done = true;
            break;
        }
        s.take[at] = in[i];
        s.filled[at] = 1;
    }
    return 0;
}

// Bars, beats and ticks from the frame, at a steady tempo in the session's
// meter since frame 0.
void timebase (jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* arg)
{
    const auto& s = *static_cast<Session*> (arg);
    const double beats = (double) pos->frame / pos->frame_rate * s.bpm / 60.0;
    const auto wholeBeats = (long long) std::floor (beats);
    pos->valid = JackPositionBBT;
    pos->beats_per_bar = (float) s.beatsPerBar;
    pos->beat_type = (float) s.beatType;
    pos->ticks_per_beat = 1920.0;
    pos->beats_per_minute = s.bpm;
    pos->bar = (int32_t) (wholeBeats / s.beatsPerBar) + 1;
    pos->beat = (int32_t) (wholeBeats % s.beatsPerBar) + 1;
    pos->tick = (int32_t) ((beats - (double) wholeBeats) * 1920.0);
    pos->bar_start_tick = (double) (wholeBeats / s.beatsPerBar) * s.beatsPerBar * 1920.0;
}

int run (double bpm, double seconds, const char* plugin, int beatsPerBar, int beatType)
{
    Session s;
    s.bpm = bpm;
    s.beatsPerBar = beatsPerBar;
    s.beatType = beatType;
    s.sourceClient = jack_client_open ("vornsrc", JackNoStartServer, nullptr);
    s.recordClient = jack_client_open ("vornrec", JackNoStartServer, nullptr);
    if (s.sourceClient == nullptr || s.recordClient == nullptr)
    {
        std::fprintf (stderr, "no JACK server\n");
        return 1;
    }

    const double rate = jack_get_sample_rate (s.sourceClient);
    s.take.assign ((size_t) (seconds * rate), 0.0f);
    s.filled.assign (s.take.size(), 0);
    s.source = jack_port_register (s.sourceClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.recorded = jack_port_register (s.recordClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (s.sourceClient, playTone, &s);
    jack_set_process_callback (s.recordClient, record, &s);

    jack_transport_stop (s.sourceClient);
    if (s.source == nullptr || s.recorded == nullptr || jack_set_timebase_callback (s.sourceClient, 0, timebase, &s) != 0
        || jack_activate (s.sourceClient) != 0 || jack_activate (s.recordClient) != 0)
    {
        std::fprintf (stderr, "cannot set up the JACK clients\n");
        return 1;
    }

    const auto port = [plugin] (const char* name) { return juce::String (plugin) + ":" + name; };
    for (auto [from, to] : { std::pair { juce::String ("vornsrc:out"), port ("audio_in_1") },
                             { juce::String ("vornsrc:out"), port ("audio_in_2") },
                             { port ("audio_out_1"), juce::String ("vornrec:in") } })
    {
        if (jack_connect (s.sourceClient, from.toRawUTF8(), to.toRawUTF8()) != 0)
        {
            std::fprintf (stderr, "cannot connect %s to %s\n", from.toRawUTF8(), to.toRawUTF8());
            return 1;
        }
    }

    // A second of tone first, so the plug-in has audio to slice when the song starts.
    std::this_thread::sleep_for (std::chrono::seconds (1));
    jack_transport_locate (s.sourceClient, 0);
    jack_transport_start (s.sourceClient);

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4 + 5);
    while (! s.done && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    jack_transport_stop (s.sourceClient);
    jack_deactivate (s.recordClient);
    jack_deactivate (s.sourceClient);
    jack_client_close (s.recordClient);
    jack_client_close (s.sourceClient);

    const auto missing = std::count (s.filled.begin(), s.filled.end(), 0);
    if (! s.done || missing > 0)
    {
        std::fprintf (stderr, "the recording lacks %ld of %zu frames\n", (long) missing, s.take.size());
        return 1;
    }

    // RMS over one period of the tone around every frame.
    const auto& y = s.take;
    std::vector<double> sums (y.size() + 1, 0.0);
    for (size_t n = 0; n < y.size(); ++n)
        sums[n + 1] = sums[n] + (double) y[n] * y[n];
    const auto level = [&] (size_t from, size_t to) { return std::sqrt ((sums[to] - sums[from]) / (double) (to - from)); };

    // Where a play's fade-out meets the next one's fade-in the level falls to
    // near nothing; elsewhere it is the tone's 0.35. The song's first half
    // second is left out (the first slice may hold what came before).
    const double eighth = 60.0 / bpm * beatType / 8.0 * rate;
    std::vector<size_t> dips;
    const size_t first = (size_t) (0.5 * rate), last = y.size() - 1000;
    for (size_t n = first; n < last; n += 10)
    {
        if (level (n - 50, n + 50) > 0.1)
            continue;
        size_t deepest = n;
        for (size_t m = n; m < std::min (last, n + 800); ++m)
            if (level (m - 50, m + 50) < level (deepest - 50, deepest + 50))
                deepest = m;
        dips.push_back (deepest);
        n = deepest + 1000;
    }

    const double tone = level (first, last);
    int onGrid = 0;
    double worst = 0.0;
    std::printf ("%g BPM in %d/%d: an eighth note is %g frames; tone level %.3f; %zu dips at eighth notes:", bpm, beatsPerBar, beatType, eighth, tone,
                 dips.size());
    for (auto d : dips)
    {
        const double inEighths = (double) d / eighth;
        const double off = std::abs (inEighths - std::round (inEighths)) * eighth;
        onGrid += off <= 60.0 ? 1 : 0;
        worst = std::max (worst, off);
        std::printf (" %.3f", inEighths);
    }
    const int gridPoints = (int) std::floor ((double) last / eighth) - (int) std::ceil ((double) first / eighth) + 1;
    std::printf ("\n%d of them within 60 frames of an eighth note (the farthest %.0f frames off), of %d eighth notes\n",
                 onGrid, worst, gridPoints);

    if (tone < 0.1 || dips.size() < 4)
    {
        std::printf ("FAIL: no stutter plays heard\n");
        return 1;
    }
    if (onGrid == (int) dips.size() && onGrid >= gridPoints - 1)
    {
        std::printf ("the plays meet on the song's eighth notes\n");
        return 0;
    }
    std::printf ("the plays meet off the song's eighth notes\n");
    return 3;
}
} // namespace

int main (int argc, char** argv)
{
    const auto arg = [&] (int i) { return juce::String (argv[i]); };
    if ((argc == 3 || argc == 4) && arg (1) == "state")
        return writeState (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), argc == 3 || arg (3) != "off");
    if ((argc == 5 || argc == 6) && arg (1) == "run")
    {
        const auto meter = argc == 6 ? arg (5) : juce::String ("4/4");
        const int beatsPerBar = meter.upToFirstOccurrenceOf ("/", false, false).getIntValue();
        const int beatType = meter.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        if (beatsPerBar > 0 && (beatType == 2 || beatType == 4 || beatType == 8 || beatType == 16))
            return run (arg (2).getDoubleValue(), arg (3).getDoubleValue(), argv[4], beatsPerBar, beatType);
    }

    std::fprintf (stderr, "usage: %s state DIR [off] | run BPM SECONDS CLIENT [METER, e.g. 6/8]\n", argv[0]);
    return 2;
}
