// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/WarpEngine.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

/** Deterministic automation scenarios for the warp engine: an input signal and a
    control snapshot per frame, the same on every run and every machine. Shared by
    the oracle test and the benchmarks so both measure the same workload.
*/
namespace scenarios
{
// clang-format off
enum class Kind
{
    movingPad,     // noise; x, y, window, tone and mode jump every 256 frames
    modeSwitches,  // fast mode changes and gate toggles
    feedbackHigh,  // feedback at its 0.88 limit, full wet
    dirt,          // full drive with strong feedback
    extremeX,      // x pinned at 0, 1 and exactly 0.5, window at both ends
    windowExtremes,// window beyond both limits, fast sweeps
    nonFinite,     // bursts of infinities and NaNs in the input, loud input
    toneExtremes,  // tone at 0 and 1 (the cap at low rates), soft input
    centreCrossing,// x back and forth across 0.5 in Tape Warp and Chaos, now and then exactly 0.5
    sustainedLoop, // feedback 0.88 at full drive, full wet: after each burst of input the loop runs on its own,
                   // briefly (what it then plays is chaotic: any rounding grows), then it is emptied
    oldestSlot,    // x exactly 0.5 in Chaos: tape head B and the second reverse segment reach the first slot written
    // One smoothed control moves, in bursts with long holds between them, while
    // every other control holds from the first frame: each derived value that
    // is kept while its controls hold is seen moving alone.
    toneAlone,
    dirtAlone,
    outputAlone,
    feedbackAlone,
    mixAlone,
    yAlone,
    windowAlone
};
// clang-format on

// clang-format off
constexpr std::array<Kind, 18> allKinds { Kind::movingPad,     Kind::modeSwitches,   Kind::feedbackHigh, Kind::dirt,
                                          Kind::extremeX,      Kind::windowExtremes, Kind::nonFinite,    Kind::toneExtremes,
                                          Kind::centreCrossing, Kind::sustainedLoop, Kind::oldestSlot,   Kind::toneAlone,
                                          Kind::dirtAlone,     Kind::outputAlone,    Kind::feedbackAlone, Kind::mixAlone,
                                          Kind::yAlone,        Kind::windowAlone };
// clang-format on

inline const char* name (Kind k)
{
    switch (k)
    {
        // clang-format off
        case Kind::movingPad:      return "movingPad";
        case Kind::modeSwitches:   return "modeSwitches";
        case Kind::feedbackHigh:   return "feedbackHigh";
        case Kind::dirt:           return "dirt";
        case Kind::extremeX:       return "extremeX";
        case Kind::windowExtremes: return "windowExtremes";
        case Kind::nonFinite:      return "nonFinite";
        case Kind::toneExtremes:   return "toneExtremes";
        case Kind::centreCrossing: return "centreCrossing";
        case Kind::sustainedLoop:  return "sustainedLoop";
        case Kind::oldestSlot:     return "oldestSlot";
        case Kind::toneAlone:      return "toneAlone";
        case Kind::dirtAlone:      return "dirtAlone";
        case Kind::outputAlone:    return "outputAlone";
        case Kind::feedbackAlone:  return "feedbackAlone";
        case Kind::mixAlone:       return "mixAlone";
        case Kind::yAlone:         return "yAlone";
        case Kind::windowAlone:    return "windowAlone";
            // clang-format on
    }
    return "?";
}

/** Small, fast, portable generator (xorshift64*), so runs do not depend on the
    standard library's distributions. */
struct Random
{
    std::uint64_t state;

    explicit Random (std::uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 1) {}

    std::uint32_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return (std::uint32_t) ((state * 0x2545F4914F6CDD1Dull) >> 32);
    }

    float unit() { return (float) (next() >> 8) * (1.0f / 16777216.0f); } // [0, 1)
    float range (float lo, float hi) { return lo + (hi - lo) * unit(); }
    float bipolar() { return 2.0f * unit() - 1.0f; } // [-1, 1)
    int below (int n) { return (int) (next() % (std::uint32_t) n); }
};

/** Produces frame after frame of one scenario. */
class Generator
{
public:
    Generator (Kind k, std::uint64_t seed) : kind (k), rng (seed)
    {
        c = WarpEngine::Controls {};
        c.y = 0.8f;
        c.mix = 0.9f;
        switch (kind)
        {
            case Kind::feedbackHigh:
                c.feedback = 0.88f;
                c.y = 1.0f;
                c.mix = 1.0f;
                break;
            case Kind::dirt:
                c.dirt = 1.0f;
                c.feedback = 0.88f;
                break;
            case Kind::toneExtremes: c.tone = 1.0f; break;
            case Kind::sustainedLoop:
                c.feedback = 0.88f;
                c.dirt = 1.0f;
                c.y = 1.0f;
                c.mix = 1.0f;
                break;
            case Kind::oldestSlot:
                // Head B trails G/2 + 8 frames, a whole number at 48 and 96 kHz; the
                // second reverse segment, 0.85·G long, ends with a fade well above 0
                // at each rate tested.
                c.x = 0.5f;
                c.window = 26.0f;
                c.mode = 3;
                break;
            default: break;
        }
    }

    /** Controls for the next frame (call once per frame, before input()). */
    const WarpEngine::Controls& controls()
    {
        if (frame % blockLength() == 0)
            move();
        return c;
    }

    /** Input for the next frame; advances the frame counter. */
    std::array<float, 2> input()
    {
        const float amp = kind == Kind::toneExtremes ? 0.3f : 0.8f;
        std::array<float, 2> in { amp * rng.bipolar(), amp * rng.bipolar() };
        if (kind == Kind::sustainedLoop && frame % 16384 >= 8192 && frame % 16384 < 12288)
            in = { 0.0f, 0.0f };

        if (kind == Kind::nonFinite)
        {
            const int phase = frame % 4096;
            if (phase < 40)
            {
                const float bad[] { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN() };
                in[(size_t) (phase & 1)] = bad[rng.below (3)];
            }
            else if (phase < 200)
            {
                in[0] *= 12.0f; // beyond the history's limit
                in[1] *= -9.0f;
            }
        }
        ++frame;
        return in;
    }

    int blockLength() const
    {
        switch (kind)
        {
            case Kind::modeSwitches: return 97;
            case Kind::windowExtremes: return 64;
            default: return 256;
        }
    }

private:
    void move()
    {
        switch (kind)
        {
            case Kind::movingPad:
                c.x = rng.unit();
                c.y = rng.unit();
                c.window = rng.range (25.0f, 750.0f);
                c.tone = rng.unit();
                c.mode = rng.below (4);
                break;

            case Kind::modeSwitches:
                c.mode = rng.below (4);
                if (rng.below (3) == 0)
                    c.engage = c.engage > 0.5f ? 0.0f : 1.0f;
                c.x = rng.unit();
                break;

            case Kind::feedbackHigh:
            case Kind::dirt:
                c.x = rng.unit();
                c.window = rng.range (25.0f, 750.0f);
                if (rng.below (8) == 0)
                    c.mode = rng.below (4);
                c.tone = rng.range (0.3f, 1.0f);
                break;

            case Kind::extremeX:
            {
                const float xs[] { 0.0f, 1.0f, 0.5f, 0.5f };
                c.x = xs[rng.below (4)];
                c.window = rng.below (2) == 0 ? 25.0f : 750.0f;
                c.mode = rng.below (4);
                break;
            }

            case Kind::windowExtremes:
                c.window = rng.below (2) == 0 ? rng.range (0.0f, 30.0f) : rng.range (700.0f, 2000.0f);
                c.x = rng.unit();
                c.mode = rng.below (4);
                c.output = rng.range (-24.0f, 6.0f);
                break;

            case Kind::nonFinite:
                c.x = rng.unit();
                c.mode = rng.below (4);
                c.feedback = rng.range (0.0f, 0.88f);
                c.dirt = rng.unit();
                c.output = rng.range (-24.0f, 6.0f);
                break;

            case Kind::toneExtremes:
                c.tone = rng.below (2) == 0 ? 0.0f : 1.0f;
                c.x = rng.unit();
                c.mode = rng.below (4);
                break;

            case Kind::centreCrossing:
                c.x = rng.below (8) == 0 ? 0.5f : 0.5f + (c.x < 0.5f ? 1.0f : -1.0f) * rng.range (0.01f, 0.3f);
                if (rng.below (8) == 0)
                    c.mode = c.mode == 0 ? 3 : 0;
                if (rng.below (4) == 0)
                    c.window = rng.range (25.0f, 750.0f);
                break;

            case Kind::sustainedLoop:
                c.feedback = frame % 16384 < 12288 ? 0.88f : 0.0f;
                if (rng.below (16) == 0)
                {
                    c.x = rng.unit();
                    c.window = rng.range (25.0f, 750.0f);
                    c.tone = rng.range (0.3f, 1.0f);
                    c.mode = rng.below (4);
                }
                break;

            case Kind::oldestSlot:
                break;

            case Kind::toneAlone:
            case Kind::dirtAlone:
            case Kind::outputAlone:
            case Kind::feedbackAlone:
            case Kind::mixAlone:
            case Kind::yAlone:
            case Kind::windowAlone:
                if (frame == 0)
                {
                    c.x = rng.unit();
                    c.y = rng.range (0.5f, 1.0f);
                    c.window = rng.range (25.0f, 750.0f);
                    c.feedback = rng.range (0.0f, 0.88f);
                    c.dirt = rng.unit();
                    c.tone = rng.unit();
                    c.mix = rng.range (0.5f, 1.0f);
                    c.output = rng.range (-12.0f, 0.0f);
                    c.mode = rng.below (4);
                }
                else if (frame % 16384 < 1024) // four jumps, then a hold long enough to settle
                {
                    moveAlone();
                }
                break;
        }
    }

    void moveAlone()
    {
        switch (kind)
        {
            case Kind::toneAlone: c.tone = rng.unit(); break;
            case Kind::dirtAlone: c.dirt = rng.unit(); break;
            case Kind::outputAlone: c.output = rng.range (-24.0f, 6.0f); break;
            case Kind::feedbackAlone: c.feedback = rng.range (0.0f, 0.88f); break;
            case Kind::mixAlone: c.mix = rng.unit(); break;
            case Kind::yAlone: c.y = rng.unit(); break;
            case Kind::windowAlone: c.window = rng.range (25.0f, 750.0f); break;
            default: break;
        }
    }

    Kind kind;
    Random rng;
    WarpEngine::Controls c;
    int frame = 0;
};
} // namespace scenarios
