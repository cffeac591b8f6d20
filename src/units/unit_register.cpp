/*
 * Keeps a map of unit labels to journals in step with a CSV file that several stations append to.
 * note() and issuedElsewhere() both take the object's mutex, then work inside the callback of
 * AppendFile::append(), where catchUp() first reads what the file gained since `read_`. The
 * callback's text is what gets appended, so an empty one makes the call a locked read. Errors met
 * inside the callback are carried out in `failed`, since it can return text only.
 */
#include "units/unit_register.h"

#include <filesystem>

#include "lot/csv.h"
#include "records/results_file.h"

namespace {

constexpr std::string_view registerHeader = "unit,journal\n";

}  // namespace

std::string registeredPath(const std::string& path) {
  std::error_code error;
  // weakly_canonical() accepts a path whose last parts do not exist yet, so a journal can be named
  // before its file is created.
  const std::filesystem::path whole = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  return (error ? std::filesystem::path(path) : whole).lexically_normal().string();
}

Expected<UnitRegister> UnitRegister::open(const std::string& path) {
  auto file = AppendFile::open(path);
  if (!file) return fail(std::move(file.error()));
  return UnitRegister(std::move(*file));
}

// Takes in the complete lines up to `size`; run under the file's lock.
Status UnitRegister::catchUp(uint64_t size) {
  if (size <= read_) return {};
  auto bytes = file_.readRange(read_, size);
  if (!bytes) return fail(std::move(bytes.error()));
  // A last line without its newline stays unread. With `read_` at 13 and the bytes "K-1,a\nK-2",
  // `complete` is 5, `read_` becomes 19, and "K-2" is read again next time.
  const size_t complete = bytes->rfind('\n');
  if (complete == std::string::npos) return {};
  CsvReader reader(std::string_view(*bytes).substr(0, complete + 1));
  std::vector<std::string_view> fields;
  // The header and malformed rows are passed over; try_emplace() keeps the first journal of a
  // label noted twice.
  while (reader.next(fields).value_or(false))
    if (fields.size() == 2 && !fields[0].empty() && fields[0] != "unit")
      journals_.try_emplace(std::string(fields[0]), std::string(fields[1]));
  read_ += complete + 1;
  return {};
}

Expected<std::optional<std::string>> UnitRegister::note(std::string_view label, const std::string& journal,
                                                        const AppendFile::LockWait& wait) {
  const std::lock_guard lock(*mutex_);
  std::optional<Error> failed;
  std::optional<std::string> other;
  // Stays 0 unless a row is to be appended, which is how the code after append() knows.
  uint64_t end = 0;
  auto appended = file_.append(
      [&](const AppendFile::Ending& ending) -> std::string {
        std::string line = ending.Empty ? std::string(registerHeader) : std::string();
        if (auto read = catchUp(ending.Size); !read) {
          failed = std::move(read.error());
          return line;
        }
        if (const auto it = journals_.find(label); it != journals_.end()) {
          // The same journal noting its unit again is no conflict: nothing is added and nothing
          // returned.
          if (it->second != journal) other = it->second;
          return line;
        }
        if (!ending.LineEnded) line += '\n';
        appendCSVField(line, label, false);
        line += ',';
        appendCSVField(line, journal, false);
        line += '\n';
        end = ending.Size + line.size();
        return line;
      },
      wait);
  if (!appended) return fail(std::move(appended.error()));
  if (failed) return fail(std::move(*failed));
  // The map learns of the row only once append() succeeded, and `read_` moves past it so that
  // catchUp() does not read it back.
  if (end > 0) {
    journals_.emplace(std::string(label), journal);
    read_ = end;
  }
  return other;
}

Expected<std::optional<std::pair<std::string, std::string>>> UnitRegister::issuedElsewhere(
    const Lot& lot, const std::string& journal, const std::function<bool(std::string_view)>& ours,
    const AppendFile::LockWait& wait) {
  const std::lock_guard lock(*mutex_);
  std::optional<Error> failed;
  auto read = file_.append(
      [&](const AppendFile::Ending& ending) -> std::string {
        if (auto more = catchUp(ending.Size); !more) failed = std::move(more.error());
        return {};
      },
      wait);
  if (!read) return fail(std::move(read.error()));
  if (failed) return fail(std::move(*failed));
  // `ours` runs with the mutex held, so it must not call into this register.
  for (const auto& [label, other] : journals_)
    if (other != journal && lot.findUnit(label) && !ours(label)) return std::make_pair(label, other);
  return std::nullopt;
}
