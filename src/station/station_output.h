#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/streams.h"
#include "station/device_session.h"
#include "station/results_file.h"

// The station's output, records and tally, which every session shares. The
// record goes first, and on its own: a device's flush to the disk, or a
// lock held elsewhere, holds up no other device's lines. Each line is one
// write, so lines of two devices never mix; relayed lines give way when the
// stream is behind.
class StationOutput final : public SessionSink {
public:
  // `stopRequested` shortens the wait for the results file's lock once the
  // station stops; `judged` is called after each result.
  StationOutput(OutputStream& out, ResultsFile& results, std::function<bool()> stopRequested,
                std::function<void()> judged)
      : out_(out), results_(results), stopRequested_(std::move(stopRequested)), judged_(std::move(judged)) {}

  void result(const StationRecord& record) override;
  void relay(std::string_view port, std::string_view line) override;

  int failed() const;
  int devices() const;
  bool lastOk() const;
  // "Stopped: 3 devices, 2 ok, 1 failed", and the devices not recorded.
  void summary();

private:
  std::string resultLine(const StationRecord& r, const Error* notRecorded) const;
  std::string tally() const;

  OutputStream& out_;
  ResultsFile& results_;
  std::function<bool()> stopRequested_;
  std::function<void()> judged_;
  mutable std::mutex mutex_;
  int ok_ = 0, failed_ = 0, notRecorded_ = 0;
  bool lastOk_ = false;
};
