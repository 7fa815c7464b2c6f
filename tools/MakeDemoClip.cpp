// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vorn-xy-demo-clip: writes examples/di-guitar.wav, a dry, DI-style guitar
// phrase made by plucked-string (Karplus-Strong) synthesis, so the repository
// carries a clip to try the effect on without any recorded material.
// Plain C++ and a fixed random seed: the same build writes the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ToolArguments.h"

namespace
{
constexpr int sampleRate = 48000;
constexpr double lengthSeconds = 8.0;

// Deterministic noise for the pluck excitation.
struct Lcg
{
    std::uint32_t state = 0x9e3779b9u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

struct Note
{
    double time; // seconds
    int midiNote;
    double velocity; // 0..1
    double length;   // seconds until the string is damped
    double tone;     // 0 dark (palm mute) .. 1 bright pick
};

/** One plucked string: a delay line of one period, a two-point average as the
    loss filter and a first-order allpass for the fractional part of the period. */
class PluckedString
{
public:
    PluckedString (const Note& n, Lcg& noise)
        : start ((long) std::lround (n.time * sampleRate)),
          stop (start + (long) std::lround (n.length * sampleRate))
    {
        const double frequency = 440.0 * std::pow (2.0, (n.midiNote - 69) / 12.0);
        const double period = sampleRate / frequency - 0.5; // the average delays half a sample
        const int whole = (int) std::floor (period - 0.1);
        const double fraction = period - whole;
        coefficient = (1.0 - fraction) / (1.0 + fraction);

        // Ringing time falls with pitch, as on a real string.
        const double t60 = 1.2 + 3.5 * std::exp (-(frequency - 80.0) / 300.0);
        sustain = std::pow (10.0, -3.0 / (frequency * t60));

        line.resize ((size_t) whole);
        double smoothed = 0.0;
        const double k = 0.15 + 0.8 * n.tone;
        for (auto& s : line)
        {
            smoothed += k * (noise.next() - smoothed);
            s = smoothed;
        }

        // Picking a fifth of the way along the string removes its fifth harmonics.
        const size_t pick = line.size() / 5;
        std::vector<double> picked (line.size());
        for (size_t i = 0; i < line.size(); ++i)
            picked[i] = line[i] - (i >= pick ? line[i - pick] : 0.0);

        double mean = 0.0;
        for (double s : picked)
            mean += s;
        mean /= (double) picked.size();
        for (size_t i = 0; i < line.size(); ++i)
            line[i] = n.velocity * (picked[i] - mean);
    }

    double tick (long sample)
    {
        if (sample < start || line.empty())
            return 0.0;

        const double out = line[index];
        const double averaged = 0.5 * (out + previous);
        previous = out;

        const double shifted = coefficient * averaged + allpassIn - coefficient * allpassOut;
        allpassIn = averaged;
        allpassOut = shifted;

        // Lifting the fretting finger damps the string within a few periods.
        const double g = sample < stop ? sustain : 0.93;
        line[index] = g * shifted;
        index = (index + 1) % line.size();
        return out;
    }

    long start, stop;

private:
    std::vector<double> line;
    size_t index = 0;
    double previous = 0.0, allpassIn = 0.0, allpassOut = 0.0;
    double coefficient = 0.0, sustain = 0.0;
};

std::vector<Note> phrase()
{
    std::vector<Note> notes;
    auto strum = [&notes] (double time, std::initializer_list<int> chord, double length, double velocity) {
        double t = time;
        for (int note : chord)
        {
            notes.push_back ({ t, note, velocity, length - (t - time), 0.7 });
            t += 0.014; // a downstroke reaches the strings one after another
            velocity *= 0.93;
        }
    };

    strum (0.0, { 40, 47, 52, 55, 59, 64 }, 1.95, 0.9); // E minor

    const int lick[] = { 52, 55, 57, 59, 62, 59, 57, 55 };
    const double lickTimes[] = { 2.0, 2.25, 2.5, 2.75, 3.0, 3.5, 3.625, 3.75 };
    for (int i = 0; i < 8; ++i)
    {
        const double end = i < 7 ? lickTimes[i + 1] : 4.0;
        notes.push_back ({ lickTimes[i], lick[i], 0.8, end - lickTimes[i], 0.85 });
    }

    strum (4.0, { 48, 52, 55, 60, 64 }, 0.98, 0.85); // C major
    strum (5.0, { 50, 57, 62, 66 }, 0.98, 0.85);     // D major

    for (int i = 0; i < 8; ++i) // palm-muted low E
        notes.push_back ({ 6.0 + 0.125 * i, 40, i % 2 == 0 ? 0.9 : 0.7, 0.1, 0.15 });

    strum (7.0, { 40, 47, 52 }, 1.0, 1.0); // final power chord, rings out
    return notes;
}

void put16 (std::FILE* f, std::uint16_t v) { std::fputc (v & 0xff, f), std::fputc (v >> 8, f); }
void put32 (std::FILE* f, std::uint32_t v) { put16 (f, (std::uint16_t) (v & 0xffff)), put16 (f, (std::uint16_t) (v >> 16)); }
} // namespace

int main (int argc, char* argv[])
{
    const char* usage = "usage: vorn-xy-demo-clip OUT.wav\n"
                        "Writes the dry guitar phrase of examples/di-guitar.wav (8 s, 48 kHz, mono, 16-bit)\n"
                        "to OUT.wav, the same bytes on every run.\n";
    std::vector<const char*> files;
    if (const int status = readToolArguments (argc, argv, "vorn-xy-demo-clip", usage, 1, files); status >= 0)
        return status;
    const char* outPath = files[0];

    const long length = (long) (lengthSeconds * sampleRate);
    Lcg noise;
    std::vector<PluckedString> strings;
    for (const auto& n : phrase())
        strings.emplace_back (n, noise);

    // The sum of the strings through a pickup-like response: no lows below the
    // guitar's range, a gentle roll-off above 5 kHz.
    std::vector<double> mix ((size_t) length);
    const double pi = 3.14159265358979323846;
    const double highpass = std::exp (-2.0 * pi * 70.0 / sampleRate);
    const double lowpass = 1.0 - std::exp (-2.0 * pi * 5000.0 / sampleRate);
    double hpIn = 0.0, hpOut = 0.0, lp = 0.0, peak = 0.0;

    for (long i = 0; i < length; ++i)
    {
        double s = 0.0;
        for (auto& string : strings)
            s += string.tick (i);

        hpOut = highpass * (hpOut + s - hpIn);
        hpIn = s;
        lp += lowpass * (hpOut - lp);
        mix[(size_t) i] = lp;
        peak = std::max (peak, std::abs (lp));
    }

    // A DI track peaks well below full scale.
    const double scale = peak > 0.0 ? 0.4 / peak : 0.0;

    std::FILE* f = std::fopen (outPath, "wb");
    if (f == nullptr)
    {
        std::fprintf (stderr, "vorn-xy-demo-clip: cannot write '%s'\n", outPath);
        return 1;
    }

    const std::uint32_t dataBytes = (std::uint32_t) length * 2;
    std::fputs ("RIFF", f);
    put32 (f, 36 + dataBytes);
    std::fputs ("WAVEfmt ", f);
    put32 (f, 16);
    put16 (f, 1); // PCM
    put16 (f, 1); // mono
    put32 (f, sampleRate);
    put32 (f, sampleRate * 2);
    put16 (f, 2);
    put16 (f, 16);
    std::fputs ("data", f);
    put32 (f, dataBytes);

    for (double s : mix)
    {
        const long code = std::lround (s * scale * 32768.0);
        put16 (f, (std::uint16_t) (std::int16_t) std::max (-32768L, std::min (32767L, code)));
    }

    const bool ok = std::fclose (f) == 0;
    if (! ok)
        std::fprintf (stderr, "vorn-xy-demo-clip: cannot write '%s'\n", outPath);
    return ok ? 0 : 1;
}
