#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lot/lot.h"
#include "platform/append_file.h"

// The bench's register of the units issued from lots, beside its results
// file (provision-results.csv.units): each unit's label with the journal
// that issued it. A lot's journal knows its own lot file only; a copy of the
// lot, or the lot renamed or moved, would begin a journal of its own and
// issue every unit again. The register tells them: a unit noted under
// another journal is not issued from this one.
class UnitRegister {
public:
  static Expected<UnitRegister> open(const std::string& path);

  // Notes that `journal` issues the unit of `label`, under the register's
  // lock, after reading what other stations noted. When another journal
  // issued it, notes nothing and gives that journal.
  Expected<std::optional<std::string>> note(std::string_view label, const std::string& journal,
                                            const AppendFile::LockWait& wait);

  // A unit of `lot` that another journal than `journal` issued and that
  // `ours` does not know as issued, with that journal, reading the register
  // anew; nothing when there is none.
  Expected<std::optional<std::pair<std::string, std::string>>> issuedElsewhere(
      const Lot& lot, const std::string& journal, const std::function<bool(std::string_view)>& ours,
      const AppendFile::LockWait& wait);

  const std::string& path() const { return file_.path(); }

private:
  explicit UnitRegister(AppendFile file) : file_(std::move(file)) {}
  Status catchUp(uint64_t size);

  AppendFile file_;
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::map<std::string, std::string, std::less<>> journals_;  // by label: the first journal that issued it
  uint64_t read_ = 0;
};

// A journal's path as the register keeps it: whole and plain, so that two
// stations that name it differently agree.
std::string registeredPath(const std::string& path);
