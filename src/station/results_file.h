#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/append_file.h"

// Text from outside fit for a cell, or a line of the terminal: valid UTF-8
// without control bytes, each byte that breaks that shown as U+FFFD.
std::string cellText(std::string_view text);

// One device's record in the station's results: CSV as RFC 4180 quotes it,
// in UTF-8 (with a byte-order mark at the start of the file, which
// spreadsheets take as the sign of UTF-8), one line per device.
struct StationRecord {
  std::string Started, Ended;  // ISO 8601 with the zone
  std::string Port;
  std::string Location;      // where the adapter is plugged in
  std::string SerialNumber;  // the adapter's USB serial number, if it has one
  std::string Result;        // ok, unexpected-answer, no-answer, open-failed, write-failed
  std::string FirstLine;     // the device's first line, its secrets masked
  double Seconds = 0;
  std::string Version;  // of the program
};

// The first line of a results file.
std::string_view stationRecordHeader();

// The record as one CSV line, CR LF included. A field is quoted when it
// holds a comma, a double quote or a line end. Texts from the adapter or the
// device that would begin a formula (=, +, -, @, and tab or CR) are made
// inert with a leading apostrophe; control bytes and bytes that are not
// UTF-8 become U+FFFD.
std::string stationRecordLine(const StationRecord& record);

// The results file of a station: records appended whole, each on the disk
// before append() returns; the header first when the file is new.
class ResultsFile {
public:
  static Expected<ResultsFile> open(const std::string& path);
  Status append(const StationRecord& record);
  const std::string& path() const { return path_; }

private:
  ResultsFile(AppendFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  AppendFile file_;
  std::string path_;
};
