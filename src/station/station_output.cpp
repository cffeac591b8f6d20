/*
 * Takes each device's result from its session thread through a fixed order: append to the results
 * file, count and display under the mutex, log, then call the judged callback. A failed append
 * turns any result into a failure in the counts. The counters and the last verdict are shared by
 * the sessions and read only under the same mutex.
 */
#include "station/station_output.h"

#include <cstdio>

#include "output/log.h"

bool StationOutput::result(const StationRecord& r, std::string_view why) {
  // Done before the lock is taken, so two devices that finish together may be displayed in another
  // order than their records have in the file.
  const Status recorded = results_.append(r, lockWaitUntilStop(stopRequested_));
  {
    const std::lock_guard lock(mutex_);
    const bool ok = recorded && r.Result == DeviceResult::Ok;
    (ok ? tally_.Ok : tally_.Failed) += 1;
    // Counted within Failed as well, not beside it: one good device and one unrecorded give "1 ok,
    // 1 failed, 1 not recorded".
    if (!recorded) tally_.NotRecorded += 1;
    // A unit's first attempt; a device given nothing is none.
    const bool given = r.Result != DeviceResult::NoValues && r.Result != DeviceResult::NotScanned &&
                       r.Result != DeviceResult::NotIssued;
    // A record without an attempt number counts as a first attempt; a retry, with 2 or more,
    // leaves both first-attempt counters alone.
    if (given && (!r.Attempt || *r.Attempt == 1)) {
      tally_.FirstAttempts += 1;
      if (ok) tally_.FirstAttemptsOk += 1;
    }
    lastOk_ = ok;
    // The counters are updated before this call because the line ends with the tally, which must
    // include this device.
    display_.result(r, bool(recorded), tally_, resultLine(r, why, recorded ? nullptr : &recorded.error()));
  }
  if (!recorded)
    logError().err(recorded.error()).msgf("Failed to record the result of %s in %s", {r.Port, results_.path()});
  logInfo().msgf("Result for %s: %s", {r.Port, resultText(r.Result)});
  // Called with the mutex released, since a callback that asks for lastOk() or failed() would
  // otherwise deadlock, and after both are up to date.
  judged_();
  return bool(recorded);
}

void StationOutput::relay(std::string_view port, std::string_view line) {
  const std::lock_guard lock(mutex_);
  display_.relay(port, line);
}

int StationOutput::failed() const {
  const std::lock_guard lock(mutex_);
  return tally_.Failed;
}

int StationOutput::devices() const {
  const std::lock_guard lock(mutex_);
  return tally_.Ok + tally_.Failed;
}

bool StationOutput::lastOk() const {
  const std::lock_guard lock(mutex_);
  return lastOk_;
}

void StationOutput::summary() {
  const std::lock_guard lock(mutex_);
  const int devices = tally_.Ok + tally_.Failed;
  // Below the board, once the terminal is handed back.
  display_.end();
  display_.say("Stopped: " + std::to_string(devices) + (devices == 1 ? " device, " : " devices, ") + tally());
}

// A device whose record failed is told so first, with its own result in
// brackets: the back end will not hear of it.
std::string StationOutput::resultLine(const StationRecord& r, std::string_view why, const Error* notRecorded) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", r.Seconds);
  std::string outcome = std::string(resultText(r.Result)) + " after " + seconds + " s";
  // These two results show the first line even when it is empty, as a pair of quotes; other
  // results show it only if one came.
  if (r.Result == DeviceResult::Ok || r.Result == DeviceResult::UnexpectedAnswer || !r.FirstLine.empty())
    outcome += ", first line \"" + cellText(r.FirstLine) + "\"";
  if (!why.empty()) outcome += ": " + cellText(why);
  std::string line = r.Port;
  if (!r.Location.empty()) line += " (USB " + r.Location + ")";
  if (!r.Unit.empty()) line += " unit " + cellText(r.Unit);
  line += ": ";
  if (notRecorded)
    line += "not recorded (" + outcome + "): " + cellText(notRecorded->message());
  else
    line += outcome;
  line += "; " + tally() + "\n";
  return line;
}

// Takes no lock: result() and summary() already hold the mutex, which is not recursive, so a new
// caller must hold it too.
std::string StationOutput::tally() const {
  std::string text = std::to_string(tally_.Ok) + " ok, " + std::to_string(tally_.Failed) + " failed";
  if (tally_.NotRecorded > 0) text += ", " + std::to_string(tally_.NotRecorded) + " not recorded";
  return text;
}
