// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
// The literal per-frame algorithm, kept as the test oracle for WarpEngine.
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

// Where a read head lands in the ring, and whether it lies inside what has been
// recorded since prepare (never the slot being written).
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

    if (! primed)
    {
        smoothed = c;
        primed = true;
    }

    const float a = (float) (1.0 - std::exp (-1.0 / (0.018 * fs)));

    auto& s = smoothed;
    s.x        += a * (c.x - s.x);
    s.y        += a * (c.y - s.y);
    s.window   += a * (c.window - s.window);
    s.feedback += a * (c.feedback - s.feedback);
    s.dirt     += a * (c.dirt - s.dirt);
    s.tone     += a * (c.tone - s.tone);
    s.mix      += a * (c.mix - s.mix);
    s.output   += a * (c.output - s.output);
    s.engage   += a * (c.engage - s.engage);

    for (int j = 0; j < 4; ++j)
    {
        const float target = c.mode == j ? 1.0f : 0.0f;
        modeWeights[(size_t) j] += a * (target - modeWeights[(size_t) j]);
    }

    double sliceLength = (double) s.window * 0.001 * fs;
    if (sliceLength < 0.025 * fs)
        sliceLength = 0.025 * fs;
    else
        sliceLength = std::min (sliceLength, 0.75 * fs);

    const double rate = std::exp2 ((s.x - 0.5) * 4.0);

    // The tape phase is reflected where the rate crosses 1. Below 1 a head
    // trails by phase·G + 8, from 1 up by (1 − phase)·G + 8 (the read positions
    // below), so without this both heads would jump to the mirrored delay while
    // audible: a click wherever X passes the middle of the pad. phase → 1 − phase
    // keeps each head's delay and gain (head B's delay changes only where its
    // gain is 0); only the direction in which the delays move changes, as the
    // new rate asks. No side is known before the first frame, and phase 0 stays.
    const std::int32_t side = rate >= 1.0 ? 1 : -1;
    if (rateSide != 0 && side != rateSide && tapePhase > 0.0)
        tapePhase = 1.0 - tapePhase;
    rateSide = side;

    double segment = (1.35 - s.x) * sliceLength;
    if (segment < 0.018 * fs)
        segment = 0.018 * fs;
    else
        segment = std::min (segment, 0.9 * fs);

    if (segmentLimit >= 1.0)
        segment = std::min (segment, segmentLimit);

    if (reverseLength == 0.0 || reverseCount >= reverseLength)
    {
        reverseCount = 0.0;
        reverseLength = segment;
        reverseStart = (double) w - 1.0;
    }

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

    double phaseB = tapePhase + 0.5;
    phaseB -= std::floor (phaseB);
    const float gainA = (float) (0.5 - 0.5 * std::cos (twoPi * tapePhase));
    const float gainB = 1.0f - gainA;

    const float fadeR = (float) segmentFade (reverseLength, reverseCount);
    const float fadeS = (float) segmentFade (stutterLength, stutterCount);

    float cutoff = 180.0f * ::powf (88.888885f, s.tone);
    cutoff = std::min (cutoff, (float) (0.45 * fs));
    const double pole = std::exp (-twoPi * (double) cutoff / fs);
    const float k = (float) (1.0 - pole);

    const double uA = rate >= 1.0 ? 1.0 - tapePhase : tapePhase;
    const double uB = rate >= 1.0 ? 1.0 - phaseB : phaseB;
    const Voice headA = locate ((double) w - (uA * sliceLength + 8.0), w, f, n);
    const Voice headB = locate ((double) w - (uB * sliceLength + 8.0), w, f, n);
    const Voice headR = locate (reverseStart - reverseCount * rate, w, f, n);
    const Voice headS = locate (stutterStart + stutterCount, w, f, n);

    const float chaosGain = 0.3f + 0.7f * (float) std::sin (twoPi * chaosPhase);

    const float drive = 1.0f + 15.0f * s.dirt;
    const float driveNorm = std::sqrt (drive);
    const float gain = dbToGain (s.output);
    const float m = std::min (1.0f, std::max (0.0f, s.y * s.mix * s.engage));

    auto channel = [&] (float input, std::vector<float>& history, float& toneState, float& blocker, float& feedbackState)
    {
        const float dry = finiteOrZero (input);
        history[(size_t) w] = limit4 (dry + feedbackState * s.feedback);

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

        const float sat = ::tanhf (wet * drive) / driveNorm;
        const float toneBefore = toneState;
        toneState += k * (sat - toneState);

        // The feedback passes the filter state through a 5 Hz high-pass first.
        // The low-pass passes DC, so with a loop gain above 1 (strong feedback
        // and drive) a DC level is a mode of the loop that it would lock onto
        // after the input stops: a thump on every touch and lost headroom.
        blocker = (toneState - toneBefore) + blockerPole * blocker;
        feedbackState = ::tanhf (blocker);

        return limit4 (gain * (dry * (1.0f - m) + toneState * m));
    };

    const float outL = channel (in[0], historyL, toneL, blockerL, feedbackL);
    const float outR = channel (in[1], historyR, toneR, blockerR, feedbackR);

    double t = tapePhase + std::abs (1.0 - rate) / sliceLength;
    tapePhase = t - std::floor (t);

    const float x2 = s.x * s.x;
    t = chaosPhase + (18.0 + 1500.0 * (double) x2) / fs;
    chaosPhase = t - std::floor (t);

    reverseCount += 1.0;
    stutterCount += 1.0;
    segmentLimit -= 1.0;
    writeIndex = (w + 1) % n;
    filled = std::min (f + 1, n);

    return { outL, outR };
}
