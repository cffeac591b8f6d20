#include <benchmark/benchmark.h>

#include "config/device_message.h"
#include "output/log.h"
#include "sample_config.h"

namespace {

// Takes the line and drops it, so that only the formatting is measured.
class NullStream final : public OutputStream {
public:
  void write(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

// A logger holds a mutex and cannot move: each benchmark makes its own.
Logger::Environment environment(NullStream& stream) {
  return {&stream, [] { return WallTime{1741076102, 47'900'000}; }, 3600, [](int) {}};
}

void BM_LogEntryBelowThreshold(benchmark::State& state) {
  NullStream stream;
  Logger log(environment(stream));
  log.setThreshold(LogLevel::Info);
  const std::string port = "COM5";
  for (auto _ : state) log.begin(LogLevel::Debug).msgf("Port: %s", {port});
}
BENCHMARK(BM_LogEntryBelowThreshold);

void BM_LogEntryFormatted(benchmark::State& state) {
  NullStream stream;
  Logger log(environment(stream));
  log.setThreshold(LogLevel::Debug);
  const std::string port = "COM5";
  for (auto _ : state) log.begin(LogLevel::Debug).msgf("Port: %s", {port});
}
BENCHMARK(BM_LogEntryFormatted);

void BM_LogEntryWithError(benchmark::State& state) {
  NullStream stream;
  Logger log(environment(stream));
  log.setThreshold(LogLevel::Debug);
  const Error e("Serial port busy", Error("Access is denied."));
  for (auto _ : state) log.begin(LogLevel::Error).err(e).msgf("Failed to open port %s", {"COM5"});
}
BENCHMARK(BM_LogEntryWithError);

// The info entry that shows the masked device message: every quote escaped.
void BM_LogDeviceMessage(benchmark::State& state) {
  NullStream stream;
  Logger log(environment(stream));
  log.setThreshold(LogLevel::Debug);
  const std::string message = marshalConfigToJSON(maskSecrets(typicalConfig())).value();
  for (auto _ : state) log.begin(LogLevel::Info).msg(message);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_LogDeviceMessage);

}  // namespace
