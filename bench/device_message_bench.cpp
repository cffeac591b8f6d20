/*
 * Times turning one typical record into JSON. The record is built once outside the loop, and the
 * throughput counts the JSON bytes produced.
 */
#include <benchmark/benchmark.h>

#include "config/device_message.h"
#include "sample_config.h"

namespace {

void BM_MarshalConfigToJSON(benchmark::State& state) {
  const Controller config = typicalConfig();
  size_t bytes = 0;
  for (auto _ : state) {
    auto json = marshalConfigToJSON(config);
    bytes += json->size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MarshalConfigToJSON);

}  // namespace
