#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/append_file.h"
#include "records/device_result.h"

// Text from outside fit for a cell, or a line of the terminal: valid UTF-8
// without control characters (C0, DEL and C1) or byte-order marks, each byte
// (or character) that breaks that shown as U+FFFD.
std::string cellText(std::string_view text);

// One device's record in the station's results: CSV as RFC 4180 quotes it,
// in UTF-8 (with a byte-order mark at the start of the file, which
// spreadsheets take as the sign of UTF-8), one line per device.
struct StationRecord {
  std::string Started, Ended;  // ISO 8601 with the zone
  std::string Port;
  std::string Location;      // where the adapter is plugged in
  std::string SerialNumber;  // the adapter's USB serial number, if it has one
  DeviceResult Result = DeviceResult::Ok;
  std::string FirstLine;  // the device's first line, its secrets masked
  double Seconds = 0;
  std::string Version;  // of the program
  // With a lot, or a scanner: the unit's label; with a lot, its row (as a
  // spreadsheet numbers it) and which attempt at it this was.
  std::string Unit;
  std::optional<size_t> LotRow;
  std::optional<unsigned> Attempt;
  std::string DeviceID;  // what the device said of itself, with --device-id-after
};

// The first line of a results file.
std::string_view stationRecordHeader();

// Appends one CSV field, quoted as RFC 4180 quotes it when it holds a
// comma, a double quote or a line end; a text from `outside` (an adapter, a
// device, a scanner) made fit for a cell first, and inert as a formula.
void appendCSVField(std::string& line, std::string_view text, bool outside);

// The record as one CSV line, CR LF included. A field is quoted when it
// holds a comma, a double quote or a line end. Texts from the adapter or the
// device that would begin a formula (=, +, -, @, and tab or CR) are made
// inert with a leading apostrophe, also after blanks and in full width;
// control characters, bytes that are not UTF-8 and byte-order marks become
// U+FFFD.
std::string stationRecordLine(const StationRecord& record);

// How long a record waits for the file's lock while another program holds
// it: another station holds it for a few milliseconds per record, so a
// lock held this long is held by something else, and the device is told as
// not recorded rather than waiting on it.
inline constexpr std::chrono::seconds resultsLockPatience{5};
// The same once the station is asked to stop: long enough for another
// station's append, and no longer.
inline constexpr std::chrono::milliseconds resultsLockPatienceAtStop{200};

// The wait for a lock that another program holds: resultsLockPatience, or
// resultsLockPatienceAtStop once `stopRequested` says so.
AppendFile::LockWait lockWaitUntilStop(std::function<bool()> stopRequested);

// The results file of a station: records appended whole, each on the disk
// before append() returns; the header first when the file is new. A record
// that fails leaves the file as it was. A file whose header is another
// (older columns, or another file) is not appended to. A file moved away or
// removed while the station runs (to hand its records on, say) is begun
// anew at its path, with a warning, so that no record goes where nobody
// reads it.
class ResultsFile {
public:
  static Expected<ResultsFile> open(const std::string& path);
  Status append(const StationRecord& record, const AppendFile::LockWait& wait);
  // The labels of the units that its records name as issued from a lot
  // (those with a lot's row), read under the file's lock.
  Expected<std::vector<std::string>> lotUnits(const AppendFile::LockWait& wait) const;
  const std::string& path() const { return path_; }

private:
  explicit ResultsFile(AppendFile file)
      : path_(file.path()),
        file_(std::make_shared<AppendFile>(std::move(file))),
        swap_(std::make_unique<std::mutex>()) {}
  std::string path_;
  // Sessions append on threads of their own, each waiting for the file's
  // lock by itself; a file begun anew replaces this under swap_, and an
  // append under way keeps the one it began with.
  std::shared_ptr<AppendFile> file_;
  std::unique_ptr<std::mutex> swap_;
};
