// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
// The literal per-frame algorithm, kept as the test oracle for WarpEngine and
// as its description: process() runs the numbered steps below, each with what
// it does and why. The product engine (source/engine/) computes the same
// steps in another order and names the ones each of its stages implements.
#include "ReferenceWarpEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

float limit4 (float v) noexcept { return std::min (4.0f, std::max (-4.0f, v)); }

float dbToGain (float db) noexcept
{
#if defined(__GLIBC__)
    return ::exp10f (db / 20.0f);
#else
    return std::pow (10.0f, db / 20.0f);
#endif
}

struct Voice
{
    bool valid;
    std::int32_t i, next;
    float f;
};

// Steps 15 and 16: where a read head lands in the ring, and whether it lies
// inside what has been recorded since prepare (never the slot being written).
Voice locate (double position, std::int32_t w, std::int32_t filled, std::int32_t n) noexcept
{
    const double size = (double) n;
    double d = std::fmod ((double) w - position, size);
    if (d < 0.0)
        d += size;

    Voice v {};
    v.valid = d >= 1.0 && d <= (double) filled;

    double q = std::fmod (position, size);
    if (q < 0.0)
        q += size;
    if (! (q < size))
        q = 0.0;

    v.i = (std::int32_t) q;
    v.f = (float) (q - (double) v.i);
    v.next = (v.i + 1) % n;
    return v;
}

float read (const std::vector<float>& h, const Voice& v) noexcept
{
    if (! v.valid)
        return 0.0f;
    return h[(size_t) v.i] * (1.0f - v.f) + h[(size_t) v.next] * v.f;
}

// Step 12: 0 at a segment's first frame and at its end, rising and falling
// over min (12 % of its length, 180 samples).
double segmentFade (double length, double count) noexcept
{
    const double fade = std::min (length - count, count) / std::min (0.12 * length, 180.0);
    return std::min (1.0, std::max (0.0, fade));
}
} // namespace

void ReferenceWarpEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    historySize = (std::int32_t) std::ceil (5.0 * sampleRate) + 8;

    historyL.assign ((size_t) historySize, 0.0f);
    historyR.assign ((size_t) historySize, 0.0f);

    tapePhase = chaosPhase = 0.0;
    reverseCount = stutterCount = 0.0;
    reverseStart = stutterStart = 0.0;
    reverseOffset = 0.0;
    reverseLength = stutterLength = 0.0;
    segmentLimit = std::numeric_limits<double>::infinity();
    writeIndex = filled = stutterRepeats = 0;
    rateSide = 0;
    primed = false;
    smoothed = Controls {};
    toneL = toneR = 0.0f;
    feedbackL = feedbackR = 0.0f;
    blockerL = blockerR = 0.0f;
    blockerPole = (float) std::exp (-twoPi * 5.0 / sampleRate); // a 5 Hz high-pass
    modeWeights = { 1.0f, 0.0f, 0.0f, 0.0f };
}

void ReferenceWarpEngine::startSegments()
{
    if (reverseCount < reverseLength)
        reverseCount = reverseLength;
    if (stutterCount < stutterLength)
        stutterCount = stutterLength;
}

void ReferenceWarpEngine::limitSegments (double frames)
{
    if (! (frames > 0.0 && frames < std::numeric_limits<double>::infinity()))
    {
        segmentLimit = std::numeric_limits<double>::infinity();
        return;
    }
    segmentLimit = frames;
    if (reverseLength > 0.0 && reverseLength - reverseCount > frames)
        reverseLength = reverseCount + frames;
    if (stutterLength > 0.0 && stutterLength - stutterCount > frames)
        stutterLength = stutterCount + frames;
}

std::array<float, 2> ReferenceWarpEngine::process (std::array<float, 2> in, const Controls& c)
{
    // Unprepared (a host that skips prepareToPlay): there is no history to read
    // or write, so pass the cleaned dry signal through.
    if (historySize <= 0 || historyL.size() != (size_t) historySize || historyR.size() != (size_t) historySize)
        return { limit4 (finiteOrZero (in[0])), limit4 (finiteOrZero (in[1])) };

    const double fs = sampleRate;
    const std::int32_t n = historySize;
    const std::int32_t w = writeIndex;
    const std::int32_t f = filled;

    // 1. Priming: the first frame after prepare starts from the controls as
    //    they are, not with a glide from the defaults.
    if (! primed)
    {
        smoothed = c;
        primed = true;
    }

    // 2. The smoothing coefficient of a one-pole glide with an 18 ms time
    //    constant: fast enough to follow a hand, slow enough that no control
    //    steps audibly (zipper noise, clicks from the touch gate).
    const float a = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));

    // 3. Every float control glides towards the snapshot, s += a·(target − s).
    auto& s = smoothed;
    s.x += a * (c.x - s.x);
    s.y += a * (c.y - s.y);
    s.window += a * (c.window - s.window);
    s.feedback += a * (c.feedback - s.feedback);
    s.dirt += a * (c.dirt - s.dirt);
    s.tone += a * (c.tone - s.tone);
    s.mix += a * (c.mix - s.mix);
    s.output += a * (c.output - s.output);
    s.engage += a * (c.engage - s.engage);

    // 4. The voice weights glide the same way, so a mode change is a crossfade
    //    and not a cut between two unrelated signals.
    for (int j = 0; j < 4; ++j)
    {
        const float target = c.mode == j ? 1.0f : 0.0f;
        modeWeights[(size_t) j] += a * (target - modeWeights[(size_t) j]);
    }

    // 5. Slice length G: the window in samples, 25 to 750 ms; the span that
    //    the tape heads sweep and the base of the segment lengths.
    double sliceLength = (double) s.window * 0.001 * fs;
    if (sliceLength < 0.025 * fs)
        sliceLength = 0.025 * fs;
    else
        sliceLength = std::min (sliceLength, 0.75 * fs);

    // 6. Rate E = 2^((x − 0.5)·4): a quarter to four times real time, two
    //    octaves either way, exactly 1 (no shift) at the pad's middle.
    const double rate = std::exp2 ((s.x - 0.5) * 4.0);

    // 7. The tape phase is reflected where the rate crosses 1. Below 1 a head
    //    trails by phase·G + 8, from 1 up by (1 − phase)·G + 8 (step 14), so
    //    without this both heads would jump to the mirrored delay while
    //    audible: a click wherever X passes the middle of the pad. phase →
    //    1 − phase keeps each head's delay and gain (head B's delay changes
    //    only where its gain is 0); only the direction in which the delays move
    //    changes, as the new rate asks. No side is known before the first
    //    frame, and phase 0 stays.
    const std::int32_t side = rate >= 1.0 ? 1 : -1;
    if (rateSide != 0 && side != rateSide && tapePhase > 0.0)
        tapePhase = 1.0 - tapePhase;
    rateSide = side;

    // 8. Segment length H = (1.35 − x)·G, 18 to 900 ms: X to the right gives
    //    shorter, busier reverse segments and stutter plays. A grid limit
    //    (limitSegments) shortens it so segments end on the grid point.
    double segment = (1.35 - s.x) * sliceLength;
    if (segment < 0.018 * fs)
        segment = 0.018 * fs;
    else
        segment = std::min (segment, 0.9 * fs);

    if (segmentLimit >= 1.0)
        segment = std::min (segment, segmentLimit);

    // 9. Reverse: when a segment has run its length, a new one starts from the
    //    newest recorded frame and reads backward from there (step 14), so the
    //    reversed sound is always what was just played.
    if (reverseLength == 0.0 || reverseCount >= reverseLength)
    {
        reverseCount = 0.0;
        reverseOffset = 0.0;
        reverseLength = segment;
        reverseStart = (double) w - 1.0;
    }

    // 10. Stutter: a captured slice of the last H frames is played four times
    //     (the play after its capture and three repeats) and then replaced by
    //     the newest H frames. One replay sounds like an echo; several make
    //     the rhythmic figure of a stutter, and four keep it short enough to
    //     follow the playing, since each new slice is the latest phrase.
    if (stutterLength == 0.0 || stutterCount >= stutterLength)
    {
        stutterLength = segment;
        stutterCount = 0.0;

        bool capture = stutterStart == 0.0;
        if (! capture)
        {
            const std::int32_t r = stutterRepeats;
            stutterRepeats = r + 1;
            capture = r >= 3;
        }

        if (capture)
        {
            stutterStart = (double) w - segment;
            stutterRepeats = 0;
        }
    }

    // 11. Tape crossfade: two heads half a cycle apart. A head's position jumps
    //     by G where its phase wraps from 1 to 0; its gain 0.5 − 0.5·cos (2π·phase)
    //     is 0 exactly there, so the jump is never heard, and the two gains sum
    //     to 1, so a steady tone keeps its level through the sweep.
    double phaseB = tapePhase + 0.5;
    phaseB -= std::floor (phaseB);
    const float gainA = (float) (0.5 - 0.5 * std::cos (twoPi * tapePhase));
    const float gainB = 1.0f - gainA;

    // 12. The reverse and stutter heads jump at every segment start too, so
    //     each segment fades in from 0 and out to 0.
    const float fadeR = (float) segmentFade (reverseLength, reverseCount);
    const float fadeS = (float) segmentFade (stutterLength, stutterCount);

    // 13. Tone: a one-pole low-pass from 180 Hz to 16 kHz, exponential in the
    //     knob as pitch is heard, and never above 0.45·fs, where the one-pole
    //     would no longer be a low-pass.
    float cutoff = 180.0f * ::powf (88.888885f, s.tone);
    cutoff = std::min (cutoff, (float) (0.45 * fs));
    const double pole = std::exp (-twoPi * (double) cutoff / fs);
    const float k = (float) (1.0 - pole);

    // 14. Read positions. A tape head trails the write position by u·G + 8:
    //     below E = 1 the delay grows as the phase runs (the head reads slower
    //     than real time), from E = 1 up it shrinks (faster). The heads sit at
    //     least 8 samples back so that a head, which also reads the slot after
    //     its own to interpolate, never reaches the slot being written even at
    //     four times real time, and so that the product engine can read four
    //     frames of audio ahead of recording them; 8 samples (0.17 ms at
    //     48 kHz) is far too short to hear as a delay. The reverse head runs
    //     backward from its start at E, the stutter head forward at 1. The
    //     reverse head trails its start by the sum of the rates of the frames
    //     so far in its segment (reverseOffset, step 20), not by count·E:
    //     with count·E a move of X would move the head by count·ΔE at once,
    //     a jump of thousands of samples late in a segment that sounds as a
    //     chirp up to the top of the band; summed, the head reads at the
    //     speed E of each frame whatever X does, and with a constant E the
    //     two agree up to rounding.
    const double uA = rate >= 1.0 ? 1.0 - tapePhase : tapePhase;
    const double uB = rate >= 1.0 ? 1.0 - phaseB : phaseB;
    // Steps 15 and 16 (locate) for each head.
    const Voice headA = locate ((double) w - (uA * sliceLength + 8.0), w, f, n);
    const Voice headB = locate ((double) w - (uB * sliceLength + 8.0), w, f, n);
    const Voice headR = locate (reverseStart - reverseOffset, w, f, n);
    const Voice headS = locate (stutterStart + stutterCount, w, f, n);

    // 17. Chaos: a sine of 18 to 1518 Hz (X squared: fine control at the slow
    //     end) between −0.4 and 1, from tremolo into ring modulation.
    const float chaosGain = 0.3f + 0.7f * (float) std::sin (twoPi * chaosPhase);

    // 18. Levels: the drive (dividing by its square root keeps the loudness
    //     roughly level as dirt rises), the output gain, and the wet share
    //     m = y·mix·engage, so that the pad's Y and the touch gate fade the
    //     wet signal in and out.
    const float drive = 1.0f + 15.0f * s.dirt;
    const float driveNorm = std::sqrt (drive);
    const float gain = dbToGain (s.output);
    const float m = std::min (1.0f, std::max (0.0f, s.y * s.mix * s.engage));

    // 19. Each channel, left then right.
    auto channel = [&] (float input, std::vector<float>& history, float& toneState, float& blocker, float& feedbackState) {
        // 19.1 A sample that is not a finite number is silence. 19.2 Record it
        //      with last frame's feedback, limited to ±4 so that the loop cannot
        //      run away; before the reads, so a head may interpolate towards it.
        const float dry = finiteOrZero (input);
        history[(size_t) w] = limit4 (dry + feedbackState * s.feedback);

        // 19.3 The four heads, 19.4 the four voices, 19.5 mixed by the weights.
        const float sampleA = read (history, headA);
        const float sampleB = read (history, headB);
        const float sampleR = read (history, headR);
        const float sampleS = read (history, headS);

        const float tape = gainA * sampleA + gainB * sampleB;
        const float rev = sampleR * fadeR;
        const float stut = sampleS * fadeS;
        const float chaos = (0.45f * tape + 0.55f * rev) * chaosGain;

        const float wet = modeWeights[0] * tape + modeWeights[1] * rev
                          + modeWeights[2] * stut + modeWeights[3] * chaos;

        // 19.6 Dirt: tanh saturation. 19.7 Tone: the one-pole low-pass, whose
        //      state is the wet output.
        const float sat = ::tanhf (wet * drive) / driveNorm;
        const float toneBefore = toneState;
        toneState += k * (sat - toneState);

        // 19.8 The feedback passes the filter state through a 5 Hz high-pass
        //      first, then tanh. The low-pass passes DC, so with a loop gain
        //      above 1 (strong feedback and drive) a DC level is a mode of the
        //      loop that it would lock onto after the input stops: a thump on
        //      every touch and lost headroom.
        blocker = (toneState - toneBefore) + blockerPole * blocker;
        feedbackState = ::tanhf (blocker);

        // 19.9 Output: dry and wet by the wet share, then the output level on
        //      both, limited to ±4.
        return limit4 (gain * (dry * (1.0f - m) + toneState * m));
    };

    const float outL = channel (in[0], historyL, toneL, blockerL, feedbackL);
    const float outR = channel (in[1], historyR, toneR, blockerR, feedbackR);

    // 20. Advance: the tape phase by |1 − E| / G per frame (a head whose delay
    //     moves by that much reads at speed E), the chaos phase by its rate,
    //     the segment counters, the reverse head's offset by this frame's E,
    //     the write position and the frames recorded.
    double t = tapePhase + std::abs (1.0 - rate) / sliceLength;
    tapePhase = t - std::floor (t);

    const float x2 = s.x * s.x;
    t = chaosPhase + (18.0 + 1500.0 * (double) x2) / fs;
    chaosPhase = t - std::floor (t);

    reverseCount += 1.0;
    reverseOffset += rate;
    stutterCount += 1.0;
    segmentLimit -= 1.0;
    writeIndex = (w + 1) % n;
    filled = std::min (f + 1, n);

    return { outL, outR };
}
