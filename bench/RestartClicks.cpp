// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// How loud each synced segment restart is, as a player hears it: the guitar
// example low-passed at 2 kHz through the processor with a scripted song, and
// the output's energy above 10 kHz in 1 ms windows (anything there is an
// artefact). Prints, per case, how many restarts are louder by more than 6 dB
// than the loudest stretch halfway between two restarts, the loudest and the
// median restart, and that loudest stretch between them. On this guitar a faded
// restart reads about −95 dB, a cut −45 to −65 dB; a fast reverse is loud above
// 10 kHz throughout.
//
//     vorn_restart_clicks examples/di-guitar.wav
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Song : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        return info;
    }
};

// What the host does at the start of the block at `sample`; true where the
// song position jumps or sync is switched on (a restart the grid cannot foresee).
using Script = std::function<bool (long long sample, Song&, VornProcessor&)>;

std::vector<float> filtered (std::vector<float> x, bool high)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter f;
        f.setCoefficients (high ? juce::IIRCoefficients::makeHighPass (rate, 10000.0) : juce::IIRCoefficients::makeLowPass (rate, 2000.0));
        f.processSamples (x.data(), (int) x.size());
    }
    return x;
}

// dB of the mean square above 10 kHz in each 1 ms window.
std::vector<double> levels (const std::vector<float>& out)
{
    const auto h = filtered (out, true);
    std::vector<double> db;
    for (size_t w = 0; w + 48 <= h.size(); w += 48)
    {
        double sum = 1.0e-30;
        for (size_t i = w; i < w + 48; ++i)
            sum += (double) h[i] * h[i];
        db.push_back (10.0 * std::log10 (sum / 48.0));
    }
    return db;
}

struct Result
{
    std::vector<float> out;
    std::vector<long long> restarts; // grid points, jumps, sync switched on
};

Result render (const std::vector<float>& guitar, int mode, int division, float x, int block, const Script& script)
{
    VornProcessor p;
    Song song;
    p.setPlayHead (&song);
    p.setParameter (ParamId::sync, 1.0f);
    p.setParameter (ParamId::division, (float) division);
    p.setParameter (ParamId::x, x);
    p.setParameter (ParamId::mode, (float) mode);
    p.setParameter (ParamId::engage, 1.0f);
    p.prepareToPlay (rate, block);

    Result r;
    r.out.resize (guitar.size());
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (long long done = 0; done < (long long) guitar.size();)
    {
        const int n = (int) std::min<long long> (block, (long long) guitar.size() - done);
        if (script && script (done, song, p))
            r.restarts.push_back (done);
        // The grid points of this block, as the song reports it.
        if (p.parameters.getRawParameterValue (ParamId::sync)->load() > 0.5f)
        {
            const double q = TempoGrid::foldedQuarters (division, song.bpm), perQuarter = rate * 60.0 / song.bpm;
            for (double k = std::ceil (song.ppq / q - 1.0e-9);; k += 1.0)
            {
                const double at = std::ceil ((k * q - song.ppq) * perQuarter - 1.0e-4);
                if (at >= n)
                    break;
                if (r.restarts.empty() || r.restarts.back() != done + (long long) at)
                    r.restarts.push_back (done + (long long) at);
            }
        }
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (guitar.begin() + done, guitar.begin() + done + n, buffer.getWritePointer (ch));
        p.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, r.out.begin() + done);
        song.ppq += n * song.bpm / (60.0 * rate);
        done += n;
    }
    return r;
}

// The loudest 1 ms window from 2 ms before `s` to `after` samples after it
// (where a running segment fades out and the next begins).
double loudestAround (const std::vector<double>& db, long long s, long long after)
{
    double worst = -300.0;
    for (long long w = (s - 96) / 48; w <= (s + after) / 48 && w < (long long) db.size(); ++w)
        worst = std::max (worst, db[(size_t) w]);
    return worst;
}

// The restarts against the same stretches halfway between two restarts,
// where nothing restarts: a restart may stand out from those by 6 dB at most.
void report (const char* what, const Result& r)
{
    const auto db = levels (r.out);
    std::vector<double> at, between;
    for (size_t k = 0; k < r.restarts.size(); ++k)
    {
        const long long s = r.restarts[k];
        if (s < 4800) // the history is filling
            continue;
        // 35 ms, or less where restarts come faster.
        const long long next = k + 1 < r.restarts.size() ? r.restarts[k + 1] : s + 100000;
        const long long after = std::min<long long> (1680, (next - s) / 2 - 192);
        at.push_back (loudestAround (db, s, after));
        if (next - s < 100000)
            between.push_back (loudestAround (db, (s + next) / 2, after));
    }
    if (at.empty() || between.empty())
        return;
    const double calm = *std::max_element (between.begin(), between.end());
    const auto loud = std::count_if (at.begin(), at.end(), [calm] (double d) { return d > calm + 6.0; });
    std::sort (at.begin(), at.end());
    std::printf ("%-50s %3d of %3d louder by 6 dB, loudest %6.1f dB, median %6.1f dB; between restarts %6.1f dB\n", what, (int) loud,
                 (int) at.size(), at.back(), at[at.size() / 2], calm);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: vorn_restart_clicks GUITAR.wav\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (juce::File (argv[1])), true));
    if (reader == nullptr)
        return 1;
    juce::AudioBuffer<float> file (1, (int) reader->lengthInSamples);
    reader->read (&file, 0, file.getNumSamples(), 0, true, false);
    const auto guitar = filtered (std::vector<float> (file.getReadPointer (0), file.getReadPointer (0) + file.getNumSamples()), false);

    {
        std::vector<float> step (4800, 0.0f);
        std::fill (step.begin() + 2400, step.end(), 0.1f);
        const auto db = levels (step);
        std::printf ("a bare step of 0.1 reads %.1f dB\n", *std::max_element (db.begin() + 10, db.end()));
    }

    char what[128];
    const char* modes[] = { "", "Reverse", "Stutter" };
    const char* divisions[] = { "1/32", "", "1/16", "", "1/8" };
    for (int mode : { 2, 1 })
        for (float x : { 0.5f, 0.9f })
            for (int division : { 0, 2, 4 })
                for (int block : { 512, 1024, 2048 })
                {
                    std::snprintf (what, sizeof what, "%s X %.1f %s, blocks of %d", modes[mode], x, divisions[division], block);
                    report (what, render (guitar, mode, division, x, block, {}));
                }

    const long long frames = (long long) guitar.size();
    struct Event
    {
        const char* what;
        Script script;
    };
    const Event events[] = {
        { "tempo 120 to 90", [] (long long t, Song& s, VornProcessor&) { s.bpm = t < 158400 ? 120.0 : 90.0; return false; } },
        { "ramp 120 to 60",
          [] (long long t, Song& s, VornProcessor&) {
              s.bpm = 120.0 - 60.0 * std::clamp ((double) (t - 96000) / 192000.0, 0.0, 1.0);
              return false;
          } },
        { "loops",
          [looped = 0] (long long t, Song& s, VornProcessor&) mutable {
              const long long at[] = { 100800, 206400, 297600 };
              const double to[] = { 0.0, 0.3, 1.77 };
              if (looped < 3 && t >= at[looped])
              {
                  s.ppq = to[looped++];
                  return true;
              }
              return false;
          } },
        { "sync on",
          [frames, was = false] (long long t, Song&, VornProcessor& p) mutable {
              const bool on = t >= frames / 3;
              p.setParameter (ParamId::sync, on ? 1.0f : 0.0f);
              const bool now = on && ! was;
              was = on;
              return now;
          } },
    };
    for (const auto& e : events)
        for (int mode : { 2, 1 })
            for (float x : { 0.5f, 0.9f })
                for (int block : { 64, 512, 2048 })
                {
                    std::snprintf (what, sizeof what, "%s: %s X %.1f 1/16, blocks of %d", e.what, modes[mode], x, block);
                    report (what, render (guitar, mode, 2, x, block, e.script));
                }
    return 0;
}
