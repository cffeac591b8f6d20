// The yardstick: toml++ parsing the same bytes into its own tree.

#include <benchmark/benchmark.h>

#include <toml++/toml.h>

#include "large_config.h"
#include "peak_memory.h"

namespace {

void BM_TomlPlusPlusParse(benchmark::State& state) {
  const std::string& doc = largeConfigDocument();
  for (auto _ : state) {
    // toml++ reports a syntax error by throwing here, not through a result to test.
    try {
      auto table = toml::parse(doc);
      benchmark::DoNotOptimize(table);
    } catch (const toml::parse_error& e) {
      state.SkipWithError(e.what());
      // SkipWithError does not leave a range-for loop by itself.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  // One more parse, outside the timing. The counters have the names used in the decoding
  // benchmarks, so the results line up.
  const size_t peak = peakMemoryGrowth([&] { benchmark::DoNotOptimize(toml::parse(doc)); });
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_doc"] = static_cast<double>(peak) / static_cast<double>(doc.size());
}
BENCHMARK(BM_TomlPlusPlusParse)->Unit(benchmark::kMillisecond);

}  // namespace
