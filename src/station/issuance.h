#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "lot/lot.h"
#include "platform/append_file.h"
#include "station/device_result.h"

// Which units of a lot went to a device, in a journal beside the lot file
// (lot.csv.issued), so that a row goes to one device only: across a crash or
// a kill at any moment (a row is issued on the disk before the first byte of
// its message is written, and a row issued but never sent stays issued,
// the safe side), across a restart (the journal is read at the start), and
// between stations on one machine that share the lot (each claim is made
// under the journal's exclusive lock, after reading what the others issued).
//
// The journal holds no secret, nor a digest of one: each row issued is kept
// by its number, its unit's label and a digest of its values that are not
// secret, so that a lot changed under an issued row is told at the start.
class Issuance {
public:
  // Reads the journal beside the lot, making it when there is none, and
  // checks that every row it issued is in the lot unchanged.
  static Expected<Issuance> open(const Lot& lot, std::function<std::string()> now);

  // A row that went to a device: the lot's row index and which attempt at
  // it this is (more than 1 only for a unit scanned again).
  struct Claim {
    size_t Row = 0;
    unsigned Attempt = 1;
  };

  // Issues the next row that no device had, in file order, or the row of a
  // scanned `unit` again; nothing when none is left. Issued on the disk
  // before it returns. `wait` says how long the journal's lock, held by
  // another station, is waited for.
  Expected<std::optional<Claim>> claim(std::optional<size_t> unit, const AppendFile::LockWait& wait);

  // The device that had the claim has its record.
  Status finished(const Claim& claim, DeviceResult result, const AppendFile::LockWait& wait);

  size_t units() const;
  size_t issued() const;
  // The rows issued whose device got no result (a station that ended
  // between the two), as the lot numbers them.
  std::vector<size_t> unfinished() const;

  const std::string& journalPath() const { return file_.path(); }

private:
  struct RowState {
    unsigned Issued = 0;    // attempts issued
    unsigned Finished = 0;  // attempts with a result
  };

  Issuance(const Lot& lot, AppendFile file, std::function<std::string()> now)
      : lot_(&lot), file_(std::move(file)), now_(std::move(now)), rows_(lot.rowCount()) {}
  Status readMore(uint64_t to, bool atStart);
  std::string entry(std::string_view event, const Claim& claim, std::string_view last) const;

  const Lot* lot_;
  AppendFile file_;
  std::function<std::string()> now_;
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::vector<RowState> rows_;
  uint64_t read_ = 0;  // the journal read so far
  size_t next_ = 0;    // no row before it is left to issue
};

// The digest of a row's values that are not secret, by which the journal
// tells that the lot changed under an issued row.
std::string valuesDigest(const Lot& lot, size_t row);
