// Decoding the large document: into the generic tree (every value validated)
// and strictly into the record, as the tool loads its configuration.

#include <benchmark/benchmark.h>

#include "config/config_file.h"
#include "large_config.h"
#include "peak_memory.h"
#include "toml_tree.h"

namespace {

// Both counters come from one peak in bytes: 60,000,000 for a 20,000,000-byte document gives
// peak_MB 60 and peak_per_doc 3. Megabytes are decimal, and where the peak cannot be measured it
// is 0, so both read 0.
void reportMemory(benchmark::State& state, size_t peak, size_t documentSize) {
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_doc"] = static_cast<double>(peak) / static_cast<double>(documentSize);
}

void BM_DecodeGenericTree(benchmark::State& state) {
  // Fetched before the loop, since the first call builds the document and that must not be timed.
  const std::string& doc = largeConfigDocument();
  for (auto _ : state) {
    auto tree = toml::decodeDocument(doc);
    if (!tree) state.SkipWithError(tree.error().message().c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  // The peak comes from one extra decode after the timed loop, so measuring it adds nothing to the
  // time.
  reportMemory(state, peakMemoryGrowth([&] { benchmark::DoNotOptimize(toml::decodeDocument(doc)); }), doc.size());
}
BENCHMARK(BM_DecodeGenericTree)->Unit(benchmark::kMillisecond);

void BM_DecodeRecordStrict(benchmark::State& state) {
  const std::string& doc = largeConfigDocument();
  for (auto _ : state) {
    auto config = decodeConfig(doc);
    if (!config) state.SkipWithError(config.error().message().c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  // Measured the same way as for the generic tree, so the two peaks can be compared.
  reportMemory(state, peakMemoryGrowth([&] { benchmark::DoNotOptimize(decodeConfig(doc)); }), doc.size());
}
BENCHMARK(BM_DecodeRecordStrict)->Unit(benchmark::kMillisecond);

}  // namespace
