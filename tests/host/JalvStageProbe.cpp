// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Helper of jalv-stage.sh: MIDI clock and program changes over JACK MIDI into
// the LV2 in jalv, the JACK transport standing still.
//   vorn_jalv_stage_probe state DIR synced|dry
//       an LV2 state for jalv -l: Stutter, engaged, synced at 1/8 ("synced"),
//       or the same sound with the wet voice at nothing ("dry")
//   vorn_jalv_stage_probe clock BPM SECONDS CLIENT
//       sends CLIENT a steady tone and a MIDI clock at BPM, Start after two
//       seconds of clock, and records CLIENT's first output; exits 0 when the
//       stutter plays meet on the clock's eighth notes counted from Start,
//       3 when they do not
//   vorn_jalv_stage_probe program SECONDS CLIENT
//       sends the tone and, after a second, program change 2 on channel 10;
//       exits 0 when the output is the dry tone before it and the preset's
//       sound after it

#include <juce_audio_processors/juce_audio_processors.h>

#include <jack/jack.h>
#include <jack/midiport.h>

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
    return writeJalvState (dir, { { "mode", 2.0 }, { "engage", 1.0 }, { "window", 350.0 }, { "feedback", 0.0 }, { "x", 0.3 }, { "y", 1.0 }, { "mix", synced ? 1.0 : 0.0 }, { "dirt", 0.0 }, { "tone", 1.0 }, { "sync", 1.0 }, { "division", 4.0 } });
}

// Two clients, so that JACK runs the source, the plug-in and the recorder in
// that order within each cycle (one client doing both would hear the plug-in
// a cycle late).
struct Session
{
    jack_client_t *client = nullptr, *recorder = nullptr;
    jack_port_t *tone = nullptr, *midi = nullptr, *recorded = nullptr, *dry = nullptr;
    double rate = 48000.0, phase = 0.0;
    jack_nframes_t begin = 0; // frame time of the first cycle
    bool started = false;

    // What to send, in frames from `begin`.
    double perClock = 0.0;    // 0: no clock
    long long startClock = 0; // Start goes just before this clock
    long long programAt = -1;

    std::vector<float> take, input;
    std::atomic<bool> done { false };
    std::atomic<bool> counting { false };
};

int process (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    const auto now = jack_last_frame_time (s.client);
    if (! s.counting)
        s.started = false;
    else if (! s.started)
    {
        s.started = true;
        s.begin = now;
    }
    const long long from = (long long) (now - s.begin);

    auto* out = static_cast<float*> (jack_port_get_buffer (s.tone, frames));
    const double step = 2.0 * M_PI * 480.0 / s.rate;
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = (float) (0.5 * std::sin (s.phase));
        s.phase = std::fmod (s.phase + step, 2.0 * M_PI);
    }

    auto* midi = jack_port_get_buffer (s.midi, frames);
    jack_midi_clear_buffer (midi);
    auto send = [&] (long long at, std::initializer_list<jack_midi_data_t> bytes) {
        if (at >= from && at < from + frames)
            jack_midi_event_write (midi, (jack_nframes_t) (at - from), bytes.begin(), bytes.size());
    };
    if (s.perClock > 0.0)
        for (long long k = (long long) std::floor ((double) from / s.perClock); (double) k * s.perClock < (double) (from + frames); ++k)
        {
            const auto at = (long long) std::llround ((double) k * s.perClock);
            if (k == s.startClock)
                send (at, { 0xfa }); // just before the clock, in the same frame
            send (at, { 0xf8 });
        }
    if (s.programAt >= 0)
        send (s.programAt, { 0xc9, 2 });
    return 0;
}

int record (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    if (! s.started)
        return 0;
    const long long from = (long long) (jack_last_frame_time (s.recorder) - s.begin);
    const auto* in = static_cast<const float*> (jack_port_get_buffer (s.recorded, frames));
    const auto* dryIn = static_cast<const float*> (jack_port_get_buffer (s.dry, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const auto at = (size_t) (from + i);
        if (at >= s.take.size())
        {
            s.done = true;
            break;
        }
        s.take[at] = in[i];
        s.input[at] = dryIn[i];
    }
    return 0;
}

/** Runs the session against the plug-in for `seconds`; false with a message when JACK fails. */
bool runSession (Session& s, double seconds, const char* plugin)
{
    s.client = jack_client_open ("vornstage", JackNoStartServer, nullptr);
    s.recorder = jack_client_open ("vornstagerec", JackNoStartServer, nullptr);
    if (s.client == nullptr || s.recorder == nullptr)
    {
        std::fprintf (stderr, "no JACK server\n");
        return false;
    }
    s.rate = jack_get_sample_rate (s.client);
    s.take.assign ((size_t) (seconds * s.rate), 0.0f);
    s.input.assign (s.take.size(), 0.0f);
    s.tone = jack_port_register (s.client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.midi = jack_port_register (s.client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    s.recorded = jack_port_register (s.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    s.dry = jack_port_register (s.recorder, "dry", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (s.client, process, &s);
    jack_set_process_callback (s.recorder, record, &s);
    if (s.tone == nullptr || s.midi == nullptr || s.recorded == nullptr || s.dry == nullptr)
    {
        std::fprintf (stderr, "cannot register the probe's ports\n");
        return false;
    }

    // The connections are made before the clock starts counting, so that
    // every message reaches the plug-in.
    const auto port = [plugin] (const char* name) { return juce::String (plugin) + ":" + name; };
    const std::pair<juce::String, juce::String> connections[] { { "vornstage:tone", port ("audio_in_1") },
                                                                { "vornstage:tone", port ("audio_in_2") },
                                                                { "vornstage:tone", "vornstagerec:dry" },
                                                                { "vornstage:midi", port ("in") },
                                                                { port ("audio_out_1"), "vornstagerec:in" } };
    if (jack_activate (s.client) != 0 || jack_activate (s.recorder) != 0)
        return false;
    for (const auto& [from, to] : connections)
        if (jack_connect (s.client, from.toRawUTF8(), to.toRawUTF8()) != 0)
        {
            std::fprintf (stderr, "cannot connect %s to %s\n", from.toRawUTF8(), to.toRawUTF8());
            return false;
        }
    s.counting = true; // from the first cycle with everything connected

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4 + 5);
    while (! s.done && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    jack_deactivate (s.recorder);
    jack_deactivate (s.client);
    jack_client_close (s.recorder);
    jack_client_close (s.client);
    if (! s.done)
    {
        std::fprintf (stderr, "the recording did not complete\n");
        return false;
    }
    return true;
}

/** RMS over [from, to) of a signal. */
struct Levels
{
    explicit Levels (const std::vector<float>& y) : sums (y.size() + 1, 0.0)
    {
        for (size_t n = 0; n < y.size(); ++n)
            sums[n + 1] = sums[n] + (double) y[n] * y[n];
    }
    double operator() (size_t from, size_t to) const { return std::sqrt ((sums[to] - sums[from]) / (double) (to - from)); }
    std::vector<double> sums;
};

int clock (double bpm, double seconds, const char* plugin)
{
    Session s;
    s.perClock = 48000.0 * 60.0 / (bpm * 24.0);
    s.startClock = (long long) std::ceil (2.0 * bpm / 60.0) * 24; // a whole beat after two seconds
    if (! runSession (s, seconds, plugin))
        return 1;
    if (s.rate != 48000.0)
    {
        std::fprintf (stderr, "the JACK server runs at %g Hz, not 48000\n", s.rate);
        return 1;
    }

    // Where a play's fade-out meets the next one's fade-in the level falls to
    // near nothing. The first second after Start is left out: the grid locks
    // from the block after the first clock and the first slice may hold what
    // came before.
    const Levels level (s.take);
    const double beat0 = (double) s.startClock * s.perClock, eighth = 12.0 * s.perClock;
    std::vector<size_t> dips;
    const size_t first = (size_t) (beat0 + 48000.0), last = s.take.size() - 1000;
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

    int onGrid = 0;
    double worst = 0.0;
    std::printf ("%g BPM by MIDI clock: an eighth note is %g frames; %zu dips at eighth notes from Start:", bpm, eighth, dips.size());
    for (auto d : dips)
    {
        const double inEighths = ((double) d - beat0) / eighth;
        const double off = std::abs (inEighths - std::round (inEighths)) * eighth;
        onGrid += off <= 60.0 ? 1 : 0;
        worst = std::max (worst, off);
        std::printf (" %.3f", inEighths);
    }
    const int gridPoints = (int) std::floor (((double) last - beat0) / eighth) - (int) std::ceil (((double) first - beat0) / eighth) + 1;
    std::printf ("\n%d of them within 60 frames of an eighth note (the farthest %.0f frames off), of %d eighth notes\n", onGrid, worst,
                 gridPoints);
    if (dips.size() < 4)
    {
        std::printf ("FAIL: no stutter plays heard\n");
        return 1;
    }
    return onGrid == (int) dips.size() && onGrid >= gridPoints - 1 ? 0 : 3;
}

int program (double seconds, const char* plugin)
{
    Session s;
    s.programAt = 48000;
    if (! runSession (s, seconds, plugin))
        return 1;

    // The difference from the dry tone, before the program change and after it.
    std::vector<float> difference (s.take.size());
    for (size_t n = 0; n < difference.size(); ++n)
        difference[n] = s.take[n] - s.input[n];
    const Levels level (difference), tone (s.input);
    const double before = level (4800, 43200), after = level (72000, s.take.size()), toneLevel = tone (4800, s.take.size());
    std::printf ("tone %.3f; output minus tone: %.5f before program change 2, %.3f after\n", toneLevel, before, after);
    return toneLevel > 0.3 && before < 0.001 && after > 0.05 ? 0 : 3;
}
} // namespace

int main (int argc, char** argv)
{
    const auto arg = [&] (int i) { return juce::String (argv[i]); };
    if (argc == 4 && arg (1) == "state")
        return writeState (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), arg (3) == "synced");
    if (argc == 5 && arg (1) == "clock")
        return clock (arg (2).getDoubleValue(), arg (3).getDoubleValue(), argv[4]);
    if (argc == 4 && arg (1) == "program")
        return program (arg (2).getDoubleValue(), argv[3]);

    std::fprintf (stderr, "usage: %s state DIR synced|dry | clock BPM SECONDS CLIENT | program SECONDS CLIENT\n", argv[0]);
    return 2;
}
