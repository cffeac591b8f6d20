#include "station/station_output.h"

#include <cstdio>

#include "output/log.h"

void StationOutput::result(const StationRecord& r) {
  const Status recorded = results_.append(r, [this](std::chrono::milliseconds waited) {
    // A stop waits no longer than another station's append takes.
    return waited < (stopRequested_() ? resultsLockPatienceAtStop : resultsLockPatience);
  });
  {
    const std::lock_guard lock(mutex_);
    const bool ok = recorded && r.Result == DeviceResult::Ok;
    (ok ? ok_ : failed_) += 1;
    if (!recorded) notRecorded_ += 1;
    lastOk_ = ok;
    out_.write(resultLine(r, recorded ? nullptr : &recorded.error()));
  }
  if (!recorded)
    logError().err(recorded.error()).msgf("Failed to record the result of %s in %s", {r.Port, results_.path()});
  logInfo().msgf("Result for %s: %s", {r.Port, resultText(r.Result)});
  judged_();
}

void StationOutput::relay(std::string_view port, std::string_view line) {
  std::string out(port);
  out += ": ";
  out += line;
  out += '\n';
  const std::lock_guard lock(mutex_);
  out_.writeIfRoom(out);
}

int StationOutput::failed() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}

int StationOutput::devices() const {
  const std::lock_guard lock(mutex_);
  return ok_ + failed_;
}

bool StationOutput::lastOk() const {
  const std::lock_guard lock(mutex_);
  return lastOk_;
}

void StationOutput::summary() {
  const std::lock_guard lock(mutex_);
  const int devices = ok_ + failed_;
  out_.write("Stopped: " + std::to_string(devices) + (devices == 1 ? " device, " : " devices, ") + tally() + "\n");
}

// A device whose record failed is told so first, with its own result in
// brackets: the back end will not hear of it.
std::string StationOutput::resultLine(const StationRecord& r, const Error* notRecorded) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", r.Seconds);
  std::string outcome = std::string(resultText(r.Result)) + " after " + seconds + " s";
  if (r.Result == DeviceResult::Ok || r.Result == DeviceResult::UnexpectedAnswer || !r.FirstLine.empty())
    outcome += ", first line \"" + cellText(r.FirstLine) + "\"";
  std::string line = r.Port;
  if (!r.Location.empty()) line += " (USB " + r.Location + ")";
  line += ": ";
  if (notRecorded)
    line += "not recorded (" + outcome + "): " + cellText(notRecorded->message());
  else
    line += outcome;
  line += "; " + tally() + "\n";
  return line;
}

std::string StationOutput::tally() const {
  std::string text = std::to_string(ok_) + " ok, " + std::to_string(failed_) + " failed";
  if (notRecorded_ > 0) text += ", " + std::to_string(notRecorded_) + " not recorded";
  return text;
}
