#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "board/station_display.h"
#include "records/results_file.h"
#include "station/device_session.h"

// The station's records, tally and display, which every session shares.
// The record goes first, and on its own: a device's flush to the disk, or a
// lock held elsewhere, holds up no other device's lines. The display shows
// each line whole, so lines of two devices never mix.
class StationOutput final : public SessionSink {
public:
  // `stopRequested` shortens the wait for the results file's lock once the
  // station stops; `judged` is called after each result.
  StationOutput(StationDisplay& display, ResultsFile& results, std::function<bool()> stopRequested,
                std::function<void()> judged)
      : display_(display), results_(results), stopRequested_(std::move(stopRequested)), judged_(std::move(judged)) {}

  void progress(const SerialPortInfo& port, SessionStep step, std::string_view unit) override {
    display_.step(port, step, unit);
  }
  void headerChanged() override { display_.headerChanged(); }
  bool result(const StationRecord& record, std::string_view why) override;
  void relay(std::string_view port, std::string_view line) override;

  int failed() const;
  int devices() const;
  bool lastOk() const;
  // "Stopped: 3 devices, 2 ok, 1 failed", and the devices not recorded.
  void summary();

private:
  std::string resultLine(const StationRecord& r, std::string_view why, const Error* notRecorded) const;
  std::string tally() const;

  StationDisplay& display_;
  ResultsFile& results_;
  std::function<bool()> stopRequested_;
  std::function<void()> judged_;
  mutable std::mutex mutex_;
  Tally tally_;
  bool lastOk_ = false;
};
