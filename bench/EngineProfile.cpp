// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs one engine over the moving-pad workload for callgrind, which counts
// instructions only for the measured part (after the history has filled):
//
//   valgrind --tool=callgrind --collect-atstart=no build/bench/vorn_engine_profile product 48000
//
// bench/callgrind-engines runs both engines and prints instructions per frame.
#include "EngineScenarios.h"
#include "ReferenceWarpEngine.h"
#include "WarpEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
#else
 #define CALLGRIND_TOGGLE_COLLECT
#endif

namespace
{
template <typename Engine>
float run (long warmUpFrames, long frames)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (48000.0);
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

    CALLGRIND_TOGGLE_COLLECT;
    for (long n = 0; n < frames; ++n)
    {
        const auto out = engine->process (input[(size_t) n], controls[(size_t) n]);
        sink += out[0] + out[1];
    }
    CALLGRIND_TOGGLE_COLLECT;
    return sink;
}
} // namespace

int main (int argc, char** argv)
{
    const bool reference = argc > 1 && std::strcmp (argv[1], "reference") == 0;
    const long frames = argc > 2 ? std::atol (argv[2]) : 48000;
    const long warmUp = 6 * 48000;
    const float sink = reference ? run<ReferenceWarpEngine> (warmUp, frames) : run<WarpEngine> (warmUp, frames);
    std::printf ("%s engine: %ld frames measured (checksum %g)\n", reference ? "reference" : "product", frames, (double) sink);
    return 0;
}
