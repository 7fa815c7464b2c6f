// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs one engine over the moving-pad workload for callgrind, which counts
// instructions only for the measured part (after the history has filled):
//
//   valgrind --tool=callgrind --collect-atstart=no build/bench/vorn_engine_profile product 48000
//
// "product" calls the per-frame process(), "run" the run call with 256-frame
// runs (in the AVX encoding where the processor has it), "baseline" the run
// call in the SSE2 encoding, "reference" the literal reference model.
//
// "settled MODE held|released [frames]" runs the run call as processBlock does for a
// pad that is not moving (the state between gestures, or of a latched gate):
// fixed controls in mode MODE with the gate held or released, in 256-frame
// runs, with denormals flushed to zero as processBlock flushes them.
//
// "lane MODE held|released [frames]" is the same with X automated as a DAW's
// lane moves it: from 0.2 to 0.8 and back, a second each way, a new value for
// each 256-frame run.
//
// "modes" lists the modes' names, one a line, in the order of their numbers.
//
// bench/callgrind-engines runs both engines and prints instructions per frame.
#include "EngineScenarios.h"
#include "ParameterTable.h"
#include "ReferenceWarpEngine.h"
#include "engine/WarpEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define RUNNING_ON_VALGRIND 0
#endif

namespace
{
// Valgrind 3.19 stops at the register form of VEX vmovq (66 0F D6), which the
// assembler picks for some register pairs in the AVX encoding: under valgrind
// the SSE2 encoding stands in, unless this engine was assembled with those
// moves in their other form, the same instruction (bench/callgrind-engines
// builds such a copy and sets VORN_PROFILE_AVX).
bool wideVectorsUsable()
{
    return RUNNING_ON_VALGRIND == 0 || std::getenv ("VORN_PROFILE_AVX") != nullptr;
}

template <typename Engine>
float run (long warmUpFrames, long frames, bool inRuns, bool baseline)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (48000.0);
    if constexpr (std::is_same_v<Engine, WarpEngine>)
    {
        if (engine->wideVectors() && ! baseline && ! wideVectorsUsable())
            std::fprintf (stderr, "under valgrind: the SSE2 encoding stands in for the AVX one\n");
        engine->useWideVectors (engine->wideVectors() && ! baseline && wideVectorsUsable());
    }
    scenarios::Generator gen (scenarios::Kind::movingPad, 2024);
    float sink = 0.0f;

    for (long n = 0; n < warmUpFrames; ++n)
    {
        const auto c = gen.controls();
        const auto out = engine->process (gen.input(), c);
        sink += out[0] + out[1];
    }

    // The measured frames are generated beforehand, so that only the engine
    // (and this loop) is counted.
    std::vector<WarpEngine::Controls> controls;
    std::vector<std::array<float, 2>> input;
    for (long n = 0; n < frames; ++n)
    {
        controls.push_back (gen.controls());
        input.push_back (gen.input());
    }

    // For the run call, the channels apart and one snapshot per 256 frames, as
    // the processor passes them (the workload's controls move every 256 frames).
    constexpr long runLength = 256;
    std::vector<float> left, right, outL (runLength), outR (runLength);
    for (const auto& frame : input)
    {
        left.push_back (frame[0]);
        right.push_back (frame[1]);
    }

    if constexpr (std::is_same_v<Engine, WarpEngine>)
    {
        if (inRuns)
        {
            CALLGRIND_TOGGLE_COLLECT;
            for (long n = 0; n < frames; n += runLength)
            {
                const int count = (int) std::min (runLength, frames - n);
                engine->process (&left[(size_t) n], &right[(size_t) n], outL.data(), outR.data(), count,
                                 controls[(size_t) n]);
                for (int i = 0; i < count; ++i)
                    sink += outL[(size_t) i] + outR[(size_t) i];
            }
            CALLGRIND_TOGGLE_COLLECT;
            return sink;
        }
    }

    CALLGRIND_TOGGLE_COLLECT;
    for (long n = 0; n < frames; ++n)
    {
        const auto out = engine->process (input[(size_t) n], controls[(size_t) n]);
        sink += out[0] + out[1];
    }
    CALLGRIND_TOGGLE_COLLECT;
    return sink;
}

// The run call on fixed controls, after the history has filled and the
// controls and mode weights have settled; with `lane`, X moves as an
// automated lane moves it.
float settled (long frames, int mode, bool held, bool lane)
{
#if defined(__SSE2__)
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush to zero, denormals are zero
#endif
    auto engine = std::make_unique<WarpEngine>();
    engine->prepare (48000.0);
    engine->useWideVectors (engine->wideVectors() && wideVectorsUsable());
    WarpEngine::Controls c;
    c.x = 0.7f;
    c.y = 0.8f;
    c.mode = mode;
    c.engage = held ? 1.0f : 0.0f;
    scenarios::Random rng (2024);
    constexpr int runLength = 256;
    std::vector<float> left (runLength), right (runLength);
    float sink = 0.0f;
    long played = 0;
    const auto block = [&] {
        if (lane)
        {
            const double t = std::fmod ((double) played / 48000.0, 2.0);
            c.x = (float) (0.2 + 0.6 * (t < 1.0 ? t : 2.0 - t));
        }
        played += runLength;
        for (int i = 0; i < runLength; ++i)
        {
            left[(size_t) i] = 0.5f * rng.bipolar();
            right[(size_t) i] = 0.5f * rng.bipolar();
        }
        engine->process (left.data(), right.data(), left.data(), right.data(), runLength, c);
        sink += left[0] + right[runLength - 1];
    };
    for (long n = 0; n < 6 * 48000; n += runLength)
        block();
    CALLGRIND_TOGGLE_COLLECT;
    for (long n = 0; n < frames; n += runLength)
        block();
    CALLGRIND_TOGGLE_COLLECT;
    return sink;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::strcmp (argv[1], "modes") == 0)
    {
        for (const char* name : modeNames)
            std::printf ("%s\n", name);
        return 0;
    }
    if (argc > 1 && (std::strcmp (argv[1], "settled") == 0 || std::strcmp (argv[1], "lane") == 0))
    {
        const bool lane = std::strcmp (argv[1], "lane") == 0;
        const int mode = argc > 2 ? std::atoi (argv[2]) : 0;
        const bool held = argc <= 3 || std::strcmp (argv[3], "released") != 0;
        // About a second by default; more for a sampling profiler.
        const long frames = argc > 4 ? std::max (1L, std::atol (argv[4])) : 188 * 256;
        const float sink = settled (frames, mode, held, lane);
        std::printf ("%s, mode %d, gate %s: %ld frames measured (checksum %g)\n", argv[1], mode, held ? "held" : "released",
                     frames, (double) sink);
        return 0;
    }

    const char* which = argc > 1 ? argv[1] : "product";
    const bool reference = std::strcmp (which, "reference") == 0;
    const bool baseline = std::strcmp (which, "baseline") == 0;
    const bool inRuns = baseline || std::strcmp (which, "run") == 0;
    const long frames = argc > 2 ? std::atol (argv[2]) : 48000;
    const long warmUp = 6 * 48000;
    const float sink = reference ? run<ReferenceWarpEngine> (warmUp, frames, false, false)
                                 : run<WarpEngine> (warmUp, frames, inRuns, baseline);
    std::printf ("%s engine: %ld frames measured (checksum %g)\n", which, frames, (double) sink);
    return 0;
}
