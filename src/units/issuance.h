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
#include "records/device_result.h"
#include "units/unit_register.h"

// Which units of a lot went to a device, in a journal beside the lot file
// (lot.csv.issued), so that a unit goes to one device only: across a crash
// or a kill at any moment (a unit is issued on the disk before the first
// byte of its message is written, and a unit issued but never sent stays
// issued, the safe side), across a restart (the journal is read at the
// start), and between stations on one machine that share the lot (each
// claim is made under the journal's exclusive lock, after reading what the
// others issued).
//
// A unit is known by its label, so that rows inserted, removed or moved in
// the lot change nothing. The journal holds no secret: each unit issued is
// kept by its label, the row it had then, a digest of its values that are
// not secret and a digest of its secrets keyed with a key kept beside the
// journal (lot.csv.issued.key), so that the journal alone gives no way to
// test guesses of a secret. Every entry read, at the start or later, must
// name a unit of the lot with those values: one that does not stops the
// issuing, as the lot is then not the one that was issued (two labels
// swapped in a lot whose units differ only in secrets among them).
class Issuance {
public:
  // Reads the journal beside the lot, making it when there is none, and
  // checks that every unit it issued is in the lot unchanged.
  // `bench`, where there is one, is the bench's register of units issued
  // from lots, which tells a copy of the lot.
  static Expected<Issuance> open(const Lot& lot, std::function<std::string()> now, UnitRegister* bench = nullptr);

  // A unit that went to a device: the lot's row index and which attempt at
  // it this is (more than 1 only for a unit scanned again).
  struct Claim {
    size_t Row = 0;
    unsigned Attempt = 1;
  };

  // A unit scanned for a device: its row, and, where its hold was shown and
  // its label scanned again, how many attempts it had then.
  struct Scanned {
    size_t Row = 0;
    std::optional<unsigned> Confirmed;
  };

  // Why a scanned unit is not issued now, if it is not: its attempt under
  // way on a port of this station (`Final`: scanning again changes nothing),
  // or an earlier attempt that was ok or has no result yet, which a scan
  // again confirms for as long as no attempt is added (`Attempts`).
  struct Hold {
    std::string Why;
    bool Final = false;
    unsigned Attempts = 0;
  };
  std::optional<Hold> holdOf(const Scanned& unit) const;

  // Issues the next unit that no device had, in file order, or a scanned
  // unit again; nothing when none is left. Issued on the disk before it
  // returns. `port` is where it goes. `wait` says how long the journal's
  // lock, held by another station, is waited for. A scanned unit on hold
  // fails with the hold's reason.
  Expected<std::optional<Claim>> claim(std::optional<Scanned> unit, const std::string& port,
                                       const AppendFile::LockWait& wait);

  // The device that had the claim has its record.
  Status finished(const Claim& claim, DeviceResult result, const AppendFile::LockWait& wait);
  // The device that had the claim is done, but its record could not be
  // written: the unit stays issued without a result, as after a crash.
  void unrecorded(const Claim& claim);

  size_t units() const { return lot_->rowCount(); }
  size_t issued() const;
  // The units issued whose device got no result (a station that ended
  // between the two, or a record that could not be written), by label.
  std::vector<std::string> unfinished() const;
  // Whether the journal knows the unit of this label as issued.
  bool everIssued(std::string_view label) const;

  const std::string& journalPath() const { return file_.path(); }

private:
  struct UnitState {
    unsigned Issued = 0;    // attempts issued
    unsigned Finished = 0;  // attempts with a result
    bool LastOk = false;    // the latest result was ok
    std::string Time;       // of the latest entry, as the journal has it
    std::string RunningOn;  // the port of this station's attempt under way
  };

  Issuance(const Lot& lot, AppendFile file, std::function<std::string()> now)
      : lot_(&lot), file_(std::move(file)), now_(std::move(now)), units_(lot.rowCount()) {}
  void readMore(std::string_view bytes);
  Status append(const std::function<Expected<std::string>()>& entry, const AppendFile::LockWait& wait);
  std::string entry(std::string_view event, const Claim& claim, std::string_view last, const std::string& time) const;
  std::optional<Hold> holdLocked(const Scanned& unit) const;
  std::string shownTime(const std::string& time) const;
  std::string secretsCheck(size_t row) const;
  Expected<std::unique_lock<std::mutex>> turn(const AppendFile::LockWait& wait) const;

  const Lot* lot_;
  AppendFile file_;
  std::string key_, keyID_;
  UnitRegister* bench_ = nullptr;
  std::string registered_;  // the journal's path as the register keeps it
  std::function<std::string()> now_;
  // Claims and results of this station's sessions take turns, each across
  // its lock wait and its write; the units' state has a lock of its own,
  // never held across the disk, so that a display or a scan never waits on
  // the journal.
  std::unique_ptr<std::mutex> turns_ = std::make_unique<std::mutex>();
  mutable std::unique_ptr<std::mutex> state_ = std::make_unique<std::mutex>();
  std::vector<UnitState> units_;
  size_t issued_ = 0;
  std::optional<Error> broken_;  // an entry that the lot disagrees with
  uint64_t read_ = 0;            // the journal read so far
  size_t next_ = 0;              // no unit before it is left to issue
};

// The digest of a unit's values that are not secret, by which the journal
// tells that the lot changed under an issued unit.
std::string valuesDigest(const Lot& lot, size_t row);
