// Loading a lot as the station does at its start: the file read, cut into
// cells and checked in full. Lots of 10,000 and 100,000 units, to show that
// time and memory grow with the file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lot/lot.h"
#include "peak_memory.h"

namespace {

// A lot as a spreadsheet saves it (a byte-order mark, CR LF), with the
// columns of an OAuth fleet on per-unit Wi-Fi: a label, the grant's client
// and user, the network and a language. Every 25th unit has a network name
// that must be quoted.
std::string lotText(size_t units) {
  std::string text =
      "\xEF\xBB\xBFunit,authorization.oauth_password.client_id,authorization.oauth_password.client_secret,"
      "authorization.oauth_password.username,authorization.oauth_password.password,wifi.ssid,wifi.password,"
      "language\r\n";
  constexpr std::string_view languages[] = {"en", "es", "ca"};
  char number[16];
  for (size_t i = 0; i < units; ++i) {
    std::snprintf(number, sizeof number, "%06zu", i + 1);
    const std::string n = number;
    // A secret that looks like one: 32 hex digits that vary with the unit.
    std::string secret;
    for (size_t k = 0; k < 32; ++k) secret += "0123456789abcdef"[(i * 2654435761u + k * 40503u) % 16];
    text += "PV-2025-" + n + ",kiosk-" + n + "," + secret + ",unit" + n + ",Pw!" + secret.substr(0, 12) + ",";
    text += i % 25 == 0 ? "\"Line " + n + ", \"\"B\"\"\"" : "Plant-3 Line " + n;
    text += ",w1f1-" + secret.substr(12, 16) + "," + std::string(languages[i % 3]) + "\r\n";
  }
  return text;
}

// The lot in a file of its own for the run.
class LotFile {
public:
  explicit LotFile(size_t units)
      : Path((std::filesystem::temp_directory_path() / ("provision-bench-lot-" + std::to_string(units) + ".csv"))
                 .string()) {
    const std::string text = lotText(units);
    Size = text.size();
    std::ofstream(Path, std::ios::binary) << text;
  }
  ~LotFile() { std::remove(Path.c_str()); }

  std::string Path;
  size_t Size = 0;
};

void BM_LoadLot(benchmark::State& state) {
  const auto units = static_cast<size_t>(state.range(0));
  const LotFile file(units);
  for (auto _ : state) {
    auto lot = loadLot(file.Path);
    if (!lot)
      state.SkipWithError(lot.error().message().c_str());
    else if (lot->rowCount() != units)
      state.SkipWithError("the lot lost units");
    benchmark::DoNotOptimize(lot);
  }
  state.SetBytesProcessed(static_cast<int64_t>(file.Size) * state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(units) * state.iterations());
  const size_t peak = peakMemoryGrowth([&] { benchmark::DoNotOptimize(loadLot(file.Path)); });
  state.counters["file_MB"] = static_cast<double>(file.Size) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_file"] = static_cast<double>(peak) / static_cast<double>(file.Size);
}
BENCHMARK(BM_LoadLot)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
