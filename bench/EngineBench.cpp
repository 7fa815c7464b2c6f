#include <benchmark/benchmark.h>
#include "WarpEngine.h"
static void BM_Placeholder (benchmark::State& s) { WarpEngine e; e.prepare (48000.0); for (auto _ : s) benchmark::DoNotOptimize (e.process ({0.1f, 0.1f}, {})); }
BENCHMARK (BM_Placeholder);
BENCHMARK_MAIN();
