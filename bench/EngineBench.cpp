// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Cost of the warp engine per stereo frame while a pad is being played, the
// literal reference model against the product engine (per-frame call, and the
// run call with 256-frame runs) in the same run, and the cost of
// VornProcessor::processBlock per 256-frame block.
//
//   build/bench/vorn_bench                      (all, summary at the end)
//   build/bench/vorn_bench --benchmark_filter=Engine
#include <benchmark/benchmark.h>

#include "EngineScenarios.h"
#include "PluginProcessor.h"
#include "ReferenceWarpEngine.h"
#include "engine/WarpEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Times engines on one prerecorded moving-pad workload and prints a summary derived from those
// timings. Each benchmark prepares a fresh engine or processor, plays warm-up blocks untimed, then
// times one block per iteration, wrapping round the recording. SummaryReporter keeps the seconds
// per iteration under each benchmark's name, and main looks them up by the same strings once the
// benchmarks have run. After that, sideBySide takes its own clock readings with the reference and
// the product interleaved, so its ratios do not depend on the benchmark results.
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int recordedBlocks = 512;                          // about 2.7 s, replayed in a loop
// The cast binds before the division, so this is an integer division: 288000 frames / 256 = 1125
// blocks.
constexpr int warmUpBlocks = (int) (6.0 * rate) / blockSize; // past the whole history

// The moving-pad workload, generated once so that producing it costs nothing
// inside the timed loops.
struct Workload
{
    std::vector<WarpEngine::Controls> controls; // one per block
    std::vector<std::array<float, 2>> input;    // one per frame
    std::vector<float> left, right;             // the same, channel by channel

    Workload()
    {
        // The fixed kind and seed make the recording repeatable from run to run, so that results
        // can be compared.
        scenarios::Generator gen (scenarios::Kind::movingPad, 2024);
        for (int b = 0; b < recordedBlocks; ++b)
            for (int i = 0; i < blockSize; ++i)
            {
                // Controls are drawn for every frame, before the input, although only the first
                // set of a block is kept. This steps the generator in the same order as a caller
                // that asks for both on each frame.
                const auto c = gen.controls();
                if (i == 0)
                    controls.push_back (c);
                input.push_back (gen.input());
                left.push_back (input.back()[0]);
                right.push_back (input.back()[1]);
            }
    }

    static const Workload& get()
    {
        // Built on the first call and shared read-only from then on. The benchmarks call get()
        // ahead of their timed loops, so the generation is never counted.
        static const Workload w;
        return w;
    }
};

template <typename Engine>
void runBlock (Engine& e, const Workload& w, int block, float& sink)
{
    // One snapshot serves the whole block, so the controls are constant across its 256 frames.
    const auto& c = w.controls[(size_t) block];
    const auto* in = &w.input[(size_t) block * blockSize];
    for (int i = 0; i < blockSize; ++i)
    {
        const auto out = e.process (in[i], c);
        // Summing into the caller's sink makes every output count towards a result, which keeps
        // the compiler from dropping the work.
        sink += out[0] + out[1];
    }
}

// The run call: one call per block, as processBlock makes between MIDI messages.
struct RunCall
{
    // Sized for exactly one block and reused for every call, so the timed loop allocates nothing.
    std::array<float, blockSize> outL {}, outR {};
};

// Chosen over the template by its extra buffers argument. The sum over the outputs is timed along
// with the engine, as in the per-frame version, so both carry a similar overhead.
void runBlock (WarpEngine& e, RunCall& buffers, const Workload& w, int block, float& sink)
{
    const size_t first = (size_t) block * blockSize;
    e.process (&w.left[first], &w.right[first], buffers.outL.data(), buffers.outR.data(), blockSize,
               w.controls[(size_t) block]);
    for (int i = 0; i < blockSize; ++i)
        sink += buffers.outL[(size_t) i] + buffers.outR[(size_t) i];
}

// Times the run call in either encoding. Wide vectors are requested only if the engine reports
// them and the benchmark asks for them; where the engine reports none, both variants run the same
// way.
void engineMovingPadRuns (benchmark::State& state, bool wide)
{
    const auto& w = Workload::get();
    auto engine = std::make_unique<WarpEngine>();
    engine->prepare (rate);
    engine->useWideVectors (engine->wideVectors() && wide);
    RunCall buffers;
    float sink = 0.0f;
    int block = 0;
    // The block index carries on into the timed loop instead of restarting: after 1125 warm-up
    // blocks it stands at 1125 % 512 = 101, so the input continues without a jump.
    for (int b = 0; b < warmUpBlocks; ++b, block = (block + 1) % recordedBlocks)
        runBlock (*engine, buffers, w, block, sink);

    for (auto _ : state)
    {
        runBlock (*engine, buffers, w, block, sink);
        block = (block + 1) % recordedBlocks;
    }
    benchmark::DoNotOptimize (sink);
    state.SetItemsProcessed (state.iterations() * blockSize);
    // The rate is 256 frames times the iterations over the elapsed time, and kInvert turns it into
    // seconds per frame: 25.6 us per block shows as 100 ns.
    state.counters["time/frame"] = benchmark::Counter ((double) blockSize, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}

// The per-frame counterpart, shared by both engine types. It leaves the encoding as prepare() set
// it, since only WarpEngine is asked about wide vectors in this bench.
template <typename Engine>
void engineMovingPad (benchmark::State& state)
{
    const auto& w = Workload::get();
    auto engine = std::make_unique<Engine>();
    engine->prepare (rate);
    float sink = 0.0f;
    int block = 0;
    for (int b = 0; b < warmUpBlocks; ++b, block = (block + 1) % recordedBlocks)
        runBlock (*engine, w, block, sink);

    for (auto _ : state)
    {
        runBlock (*engine, w, block, sink);
        block = (block + 1) % recordedBlocks;
    }
    benchmark::DoNotOptimize (sink);
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["time/frame"] = benchmark::Counter ((double) blockSize, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}

// Reports its own time for each iteration, so it has to be registered with UseManualTime;
// otherwise the setup would be counted too.
void processBlockMovingPad (benchmark::State& state)
{
    const auto& w = Workload::get();
    auto processor = std::make_unique<VornProcessor>();
    processor->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int block = 0;

    // Like a host: automation written between blocks, then one call per block.
    auto setUp = [&] {
        const auto& c = w.controls[(size_t) block];
        processor->setParameter (ParamId::x, c.x);
        processor->setParameter (ParamId::y, c.y);
        processor->setParameter (ParamId::window, c.window);
        processor->setParameter (ParamId::tone, c.tone);
        processor->setParameter (ParamId::mode, (float) c.mode);
        // The buffer is processed in place, so it must be refilled before every call, or the next
        // block would be fed the previous output.
        const auto* in = &w.input[(size_t) block * blockSize];
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, in[i][0]);
            buffer.setSample (1, i, in[i][1]);
        }
        // Advancing here lets the warm-up and the timed loop share one position in the recording.
        block = (block + 1) % recordedBlocks;
    };

    for (int b = 0; b < warmUpBlocks; ++b)
    {
        setUp();
        processor->processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        setUp();
        // Only processBlock lies between the two clock readings; writing the parameters and
        // copying the input stay outside.
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
    benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["time/frame"] = benchmark::Counter ((double) blockSize, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}

// The speed-up measured side by side: the reference and a product engine take
// turns block by block over the same workload, so that a busy machine slows
// both alike. Returns the median over passes of reference time / product time.
struct SideBySide
{
    // Ratios above 1 mean that the product is faster; lowest and highest show the spread between
    // passes.
    double ratio = 0.0, lowest = 0.0, highest = 0.0;
};

// The Baseline values hold wide vectors off; the others use them where the engine reports them.
enum class Call
{
    run,
    runBaseline,
    perFrame,
    perFrameBaseline
};

// Keeps one pair of engines through all passes, so their state carries over from pass to pass.
// Each ratio is taken from the summed times of a whole pass, which evens out single slow blocks.
SideBySide sideBySide (Call call)
{
    using clock = std::chrono::steady_clock;
    const auto& w = Workload::get();
    auto reference = std::make_unique<ReferenceWarpEngine>();
    auto product = std::make_unique<WarpEngine>();
    reference->prepare (rate);
    product->prepare (rate);
    product->useWideVectors (product->wideVectors() && call != Call::runBaseline && call != Call::perFrameBaseline);
    RunCall buffers;
    float sink = 0.0f;

    std::vector<double> ratios;
    for (int pass = 0; pass < 10; ++pass)
    {
        double referenceTime = 0.0, productTime = 0.0;
        for (int block = 0; block < recordedBlocks; ++block)
        {
            const auto start = clock::now();
            runBlock (*reference, w, block, sink);
            // One reading ends the reference's interval and starts the product's, so no time falls
            // between them.
            const auto middle = clock::now();
            if (call == Call::perFrame || call == Call::perFrameBaseline)
                runBlock (*product, w, block, sink);
            else
                runBlock (*product, buffers, w, block, sink);
            const auto end = clock::now();
            referenceTime += std::chrono::duration<double> (middle - start).count();
            productTime += std::chrono::duration<double> (end - middle).count();
        }
        if (pass > 0) // the first pass fills the history
            ratios.push_back (referenceTime / productTime);
    }
    benchmark::DoNotOptimize (sink);
    std::sort (ratios.begin(), ratios.end());
    // Ten passes less the first leave nine sorted ratios, and index 9 / 2 = 4 is the true middle
    // one. At least two passes are needed, since an empty list has no front or back.
    return { ratios[ratios.size() / 2], ratios.front(), ratios.back() };
}

// Collects the time per iteration of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        // The base class still prints the usual table; this override only adds the collecting.
        ConsoleReporter::ReportRuns (runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.run_name.function_name].push_back (r.real_accumulated_time / (double) r.iterations);
    }

    // Median over repetitions (--benchmark_repetitions), NaN if the benchmark did not run.
    double perIteration (const std::string& name) const
    {
        // Looked up with find because operator[] would insert an entry and cannot be used in a
        // const method.
        const auto it = seconds.find (name);
        if (it == seconds.end() || it->second.empty())
            return std::nan ("");
        auto v = it->second;
        std::sort (v.begin(), v.end());
        // For an even count this is the upper of the two middle values: with four repetitions, the
        // third smallest.
        return v[v.size() / 2];
    }

private:
    // Keyed by the function name alone, which leaves out suffixes such as the minimum time, so the
    // plain names given at registration match.
    std::map<std::string, std::vector<double>> seconds;
};
} // namespace

// These names are also the lookup keys in main; a name changed in one place only makes its summary
// line disappear.
BENCHMARK_TEMPLATE (engineMovingPad, ReferenceWarpEngine)->Name ("EngineMovingPad/reference")->MinTime (1.0);
BENCHMARK_TEMPLATE (engineMovingPad, WarpEngine)->Name ("EngineMovingPad/product")->MinTime (1.0);
BENCHMARK_CAPTURE (engineMovingPadRuns, wide, true)->Name ("EngineMovingPad/productRuns")->MinTime (1.0);
BENCHMARK_CAPTURE (engineMovingPadRuns, baseline, false)->Name ("EngineMovingPad/productRunsBaseline")->MinTime (1.0);
BENCHMARK (processBlockMovingPad)->Name ("ProcessBlock256/product")->UseManualTime()->MinTime (1.0);

int main (int argc, char** argv)
{
    // Declared first so that it outlives the processors and engines created below.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // Seconds per block become nanoseconds per frame. A benchmark that was filtered out gives NaN,
    // which passes through the arithmetic and is caught by the isfinite checks before printing.
    const double reference = reporter.perIteration ("EngineMovingPad/reference") / blockSize * 1.0e9;
    const double product = reporter.perIteration ("EngineMovingPad/product") / blockSize * 1.0e9;
    const double runs = reporter.perIteration ("EngineMovingPad/productRuns") / blockSize * 1.0e9;
    const double runsBaseline = reporter.perIteration ("EngineMovingPad/productRunsBaseline") / blockSize * 1.0e9;
    const double block = reporter.perIteration ("ProcessBlock256/product");
    // The time one block lasts when played, 256 / 48000 = 5.33 ms. A processBlock taking 53.3 us
    // would show a real-time factor of 100 and 1 % of a core.
    const double blockDuration = blockSize / rate;
    std::fflush (stdout);

    std::printf ("\nSummary, moving pad at %.0f Hz, %d-frame blocks\n", rate, blockSize);
    // A frame lasts 1.0e9 / 48000 = 20833 ns, so an engine needing 100 ns per frame has a factor
    // of about 208.
    if (std::isfinite (reference))
        std::printf ("  reference engine   %8.1f ns per stereo frame   real-time factor %7.0f\n",
                     reference, 1.0e9 / rate / reference);
    if (std::isfinite (product))
        std::printf ("  product engine     %8.1f ns per stereo frame   real-time factor %7.0f\n",
                     product, 1.0e9 / rate / product);
    if (std::isfinite (reference) && std::isfinite (product))
        std::printf ("  speed-up           %8.2f x (reference / product, per-frame call)\n", reference / product);
    if (std::isfinite (runs))
        std::printf ("  product, run call  %8.1f ns per stereo frame   real-time factor %7.0f   (%d-frame runs)\n",
                     runs, 1.0e9 / rate / runs, blockSize);
    if (std::isfinite (reference) && std::isfinite (runs))
        std::printf ("  speed-up           %8.2f x (reference / product, run call)\n", reference / runs);
    if (std::isfinite (runsBaseline))
        std::printf ("  run call, SSE2     %8.1f ns per stereo frame   (the encoding without AVX)\n", runsBaseline);
    if (std::isfinite (block))
        std::printf ("  processBlock       %8.2f us per block (%.1f ns per frame)   real-time factor %7.0f"
                     "   (%.3f %% of one core)\n",
                     block * 1.0e6, block / blockSize * 1.0e9, blockDuration / block, 100.0 * block / blockDuration);

    {
        // Serves only to choose the labels. This section runs whatever the benchmark filter
        // selects.
        WarpEngine probe;
        probe.prepare (rate);
        // The 9 in the text is the number of passes that sideBySide keeps, so the two must be
        // changed together.
        std::printf ("\nSide by side (reference and product alternating block by block, 9 passes of %.1f s;"
                     " median, lowest and highest ratio)\n",
                     recordedBlocks * blockSize / rate);
        const struct
        {
            Call call;
            const char* name;
        } calls[] {
            { Call::run, probe.wideVectors() ? "run call (AVX encoding)" : "run call" },
            { Call::runBaseline, "run call, SSE2 encoding" },
            { Call::perFrame, probe.wideVectors() ? "per-frame call (AVX)" : "per-frame call" },
            { Call::perFrameBaseline, "per-frame call, SSE2" },
        };
        for (const auto& [call, name] : calls)
        {
            const auto r = sideBySide (call);
            std::printf ("  %-26s %6.2f x faster than the reference (%.2f .. %.2f)\n", name, r.ratio, r.lowest, r.highest);
        }
    }
    return 0;
}
