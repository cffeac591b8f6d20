/*
 * Keeps an append-only journal of which lot rows were issued and finished, and a count of attempts
 * per row in memory that follows it. open writes the header if needed and replays the journal
 * against the lot. claim and finished then work alike: inside the append's callback they first
 * read what was added since, then compose their own entry, and they update the counts only once
 * the append succeeded. The mutex guards the counts and the read position between threads, the
 * file's lock guards the journal between stations.
 */
#include "station/issuance.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "lot/csv.h"
#include "station/results_file.h"

namespace {

// Seven columns, the number readMore asks for. The detail is the values' digest for an issued
// entry and the result's text for a finished one.
constexpr std::string_view journalHeader = "event,row,attempt,unit,time,detail,check\n";

// FNV-1a. Passing an earlier result as `hash` continues it, so several pieces can be digested as
// one run of bytes.
uint64_t fnv1a(std::string_view bytes, uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex(uint64_t value, int digits) {
  // Sixteen digits, the most that 64 bits need, and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// A line's own check: an entry cut short by a crash, or changed by hand,
// does not count.
std::string lineCheck(std::string_view line) { return hex(fnv1a(line) & 0xFFFFFFFFu, 8); }

// The whole text has to be a number: "12" gives 12, while "12a", an empty text or an overflow
// gives nothing.
std::optional<unsigned long long> number(std::string_view text) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The lot's row that a spreadsheet numbers so.
std::optional<size_t> rowNumbered(const Lot& lot, size_t number) {
  // A binary search, so the lot's row numbers must ascend. With rows numbered 2, 3 and 5, a search
  // for 4 ends at index 2, finds 5 there and gives nothing.
  size_t low = 0, high = lot.rowCount();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (lot.rowNumber(middle) < number)
      low = middle + 1;
    else
      high = middle;
  }
  if (low < lot.rowCount() && lot.rowNumber(low) == number) return low;
  return std::nullopt;
}

}  // namespace

std::string valuesDigest(const Lot& lot, size_t row) {
  std::vector<std::pair<std::string_view, std::string_view>> values;
  for (size_t c = 0; c < lot.columns().size(); ++c) {
    const LotColumn& column = lot.columns()[c];
    // Empty cells do not count, so an empty column added to the lot leaves its digests as they
    // were. The unit's label is compared on its own in readMore.
    if (column.Secret || column.isUnit() || lot.cell(row, c).empty()) continue;
    values.emplace_back(column.Key, lot.cell(row, c));
  }
  // The columns' order is no value of a unit.
  std::sort(values.begin(), values.end());
  uint64_t hash = fnv1a("");
  for (const auto& [key, value] : values) {
    hash = fnv1a(key, hash);
    // The zero byte ends each piece: without it, key "ab" with value "c" would digest like key "a"
    // with value "bc".
    hash = fnv1a(std::string_view("\0", 1), hash);
    hash = fnv1a(value, hash);
    hash = fnv1a(std::string_view("\0", 1), hash);
  }
  return hex(hash, 16);
}

Expected<Issuance> Issuance::open(const Lot& lot, std::function<std::string()> now) {
  auto file = AppendFile::open(lot.name() + ".issued");
  if (!file) return fail(std::move(file.error()));
  // Only a pointer to the lot is kept, so the lot must outlive the journal object.
  Issuance issuance(lot, std::move(*file), std::move(now));
  uint64_t size = 0;
  auto s = issuance.file_.append(
      [&](const AppendFile::Ending& ending) {
        size = ending.Size;
        return ending.Empty ? std::string(journalHeader) : std::string();
      },
      [](std::chrono::milliseconds waited) { return waited < std::chrono::seconds(5); });
  if (!s) return fail(std::move(s.error()));
  // The size was taken before the append: 0 means that the header has just been written.
  if (size == 0) size = journalHeader.size();
  if (auto read = issuance.readMore(size, true); !read) return fail(std::move(read.error()));
  return issuance;
}

// Takes in the journal's entries up to `to` (the complete lines among
// them). At the start, an issued row that the lot no longer holds as it was
// is a fault; later, other stations' entries are only counted.
Status Issuance::readMore(uint64_t to, bool atStart) {
  if (to <= read_) return {};
  auto bytes = file_.readRange(read_, to);
  if (!bytes) return fail(std::move(bytes.error()));
  // A last line without its line end is left unread, and read_ stops before it, so a later call
  // can take it in once it is complete.
  const size_t complete = bytes->rfind('\n');
  if (complete == std::string::npos) return {};
  const std::string_view text = std::string_view(*bytes).substr(0, complete + 1);
  const Lot& lot = *lot_;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t lastComma = line.rfind(',');
    if (lastComma == std::string_view::npos || line.substr(lastComma + 1) != lineCheck(line.substr(0, lastComma)))
      continue;  // the header, or an entry that a crash cut short
    CsvReader reader(line);
    std::vector<std::string_view> fields;
    if (!reader.next(fields).value_or(false) || fields.size() != 7) continue;
    const auto rowNumber = number(fields[1]);
    const auto attempt = number(fields[2]);
    // Attempts count from 1, as 0 in a row's state means that it was never issued.
    if (!rowNumber || !attempt || *attempt == 0) continue;
    const std::string place = lot.name() + ", row " + std::to_string(*rowNumber) + ": ";
    const auto row = rowNumbered(lot, *rowNumber);
    if (fields[0] == "issued") {
      if (atStart) {
        const std::string was = "issued to unit " + std::string(fields[3]) + " (" + file_.path() + "), but ";
        if (!row) return fail(place + was + "the lot holds no such row now: give the lot as it was issued");
        if (lot.unitLabel(*row) != fields[3])
          return fail(place + was + "the lot holds another unit there now: give the lot as it was issued");
        if (valuesDigest(lot, *row) != fields[5])
          return fail(place + was + "the lot holds other values for it now: give the lot as it was issued");
      }
      // The highest attempt counts, so entries may be read twice or out of order without harm:
      // attempts 2 and then 1 leave 2.
      if (row) rows_[*row].Issued = std::max<unsigned>(rows_[*row].Issued, static_cast<unsigned>(*attempt));
    } else if (fields[0] == "finished" && row) {
      rows_[*row].Finished = std::max<unsigned>(rows_[*row].Finished, static_cast<unsigned>(*attempt));
    }
  }
  read_ += complete + 1;
  return {};
}

std::string Issuance::entry(std::string_view event, const Claim& claim, std::string_view last) const {
  std::string line;
  appendCSVField(line, event, false);
  line += ',' + std::to_string(lot_->rowNumber(claim.Row)) + ',' + std::to_string(claim.Attempt) + ',';
  appendCSVField(line, lot_->unitLabel(claim.Row), false);
  line += ',';
  appendCSVField(line, now_(), false);
  line += ',';
  appendCSVField(line, last, false);
  // The check covers the text before its own comma, just what readMore digests again. Both sides
  // must change together, or old entries no longer count.
  line += ',' + lineCheck(line) + '\n';
  return line;
}

namespace {

// A journal moved away or removed while the station runs would take the
// issues that follow where no start reads them, and the rows would go out
// again: nothing more is issued until it is back.
Status journalInPlace(const AppendFile& file) {
  if (file.atPath()) return {};
  return fail(file.path() + " was moved or removed while the station ran: stop the station and put it back");
}

}  // namespace

// Returns an error, an empty optional when no row is left, or the claim.
Expected<std::optional<Issuance::Claim>> Issuance::claim(std::optional<size_t> unit, const AppendFile::LockWait& wait) {
  const std::lock_guard lock(*mutex_);
  if (auto placed = journalInPlace(file_); !placed) return fail(std::move(placed.error()));
  std::optional<Claim> claimed;
  std::optional<Error> failed;
  uint64_t end = 0;
  auto appended = file_.append(
      [&](const AppendFile::Ending& ending) -> std::string {
        // This has to come before the choice of a row: entries of other stations raise the counts
        // here, while the append keeps them from adding more.
        if (auto read = readMore(ending.Size, false); !read) {
          failed = std::move(read.error());
          return {};
        }
        if (unit) {
          // A scanned unit may go out again: with attempt 1 issued, this is attempt 2.
          claimed = Claim{*unit, rows_[*unit].Issued + 1};
        } else {
          while (next_ < rows_.size() && rows_[next_].Issued > 0) ++next_;
          // No row left: nothing is appended, and claimed stays empty. next_ need not move back,
          // since the counts only rise.
          if (next_ == rows_.size()) return {};
          claimed = Claim{next_, 1};
        }
        // A crash may have left the last line open. The line end closes it, so that the new entry
        // stands on a line of its own.
        std::string line = ending.LineEnded ? "" : "\n";
        line += entry("issued", *claimed, valuesDigest(*lot_, claimed->Row));
        // Where the journal ends after this entry: 100 bytes and a line of 60 give 160. read_
        // moves there, and the entry is not read back.
        end = ending.Size + line.size();
        return line;
      },
      wait);
  if (!appended) return fail(std::move(appended.error()));
  if (failed) return fail(std::move(*failed));
  if (!claimed) return std::optional<Claim>();
  // Not before the append has succeeded: a claim that failed to reach the journal must not mark
  // its row as issued.
  rows_[claimed->Row].Issued = claimed->Attempt;
  read_ = end;
  return claimed;
}

Status Issuance::finished(const Claim& claim, DeviceResult result, const AppendFile::LockWait& wait) {
  const std::lock_guard lock(*mutex_);
  if (auto placed = journalInPlace(file_); !placed) return placed;
  std::optional<Error> failed;
  uint64_t end = 0;
  auto appended = file_.append(
      [&](const AppendFile::Ending& ending) -> std::string {
        if (auto read = readMore(ending.Size, false); !read) {
          failed = std::move(read.error());
          return {};
        }
        std::string line = ending.LineEnded ? "" : "\n";
        line += entry("finished", claim, resultText(result));
        end = ending.Size + line.size();
        return line;
      },
      wait);
  if (!appended) return fail(std::move(appended.error()));
  if (failed) return fail(std::move(*failed));
  // Attempts can finish out of order: when 1 ends after 2, the row stays at 2.
  rows_[claim.Row].Finished = std::max(rows_[claim.Row].Finished, claim.Attempt);
  read_ = end;
  return {};
}

// Needs no lock, as the constructor sets the number of rows and no method changes it.
size_t Issuance::units() const { return rows_.size(); }

size_t Issuance::issued() const {
  const std::lock_guard lock(*mutex_);
  return static_cast<size_t>(std::count_if(rows_.begin(), rows_.end(), [](const RowState& r) { return r.Issued > 0; }));
}

std::vector<size_t> Issuance::unfinished() const {
  const std::lock_guard lock(*mutex_);
  std::vector<size_t> rows;
  // Only the latest attempt matters: a row with 2 issued and 1 finished is listed, one with 2 and
  // 2 is not.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Issued > rows_[i].Finished) rows.push_back(lot_->rowNumber(i));
  return rows;
}
