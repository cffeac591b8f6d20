/*
 * Times two steps of showing a configuration: building the dump text from a record, and decoding
 * such a text to UTF-16.
 */
#include <benchmark/benchmark.h>

#include "output/dump.h"
#include "platform/console_text.h"
#include "sample_config.h"

namespace {

void BM_ConfigDumpText(benchmark::State& state) {
  const Controller config = typicalConfig();
  for (auto _ : state) {
    std::string text = configDumpText(config);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ConfigDumpText);

// The conversion a console stream does for each write, here for a dump.
void BM_ConsoleDecode(benchmark::State& state) {
  const std::string text = configDumpText(typicalConfig());
  ConsoleDecoder decoder;
  std::u16string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so after the first pass the loop measures decoding
    // rather than allocation.
    out.clear();
    decoder.decode(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConsoleDecode);

}  // namespace
