#include "units/issuance.h"

#include <algorithm>
#include <charconv>

#include <thread>

#include "base/hex.h"
#include "base/sha256.h"
#include "lot/csv.h"
#include "platform/random_bytes.h"
#include "records/results_file.h"

namespace {

constexpr std::string_view journalHeader = "event,row,attempt,unit,time,detail,check\n";

// How long the start waits for another station's hold on the journal.
constexpr std::chrono::seconds openPatience{5};

uint64_t fnv1a(std::string_view bytes, uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// A line's own check: an entry cut short by a crash, or changed by hand,
// does not count.
std::string lineCheck(std::string_view line) {
  std::string check;
  appendHex(check, fnv1a(line), 8);
  return check;
}

std::optional<unsigned long long> number(std::string_view text) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A journal moved away or removed while the station runs would take the
// issues that follow where no start reads them, and the units would go out
// again: nothing more is issued until it is back.
Status journalInPlace(const AppendFile& file) {
  if (file.atPath()) return {};
  return fail(file.path() + " was moved or removed while the station ran: stop the station and put it back");
}

// The key of the journal's keyed digests, in a file of its own beside it
// (lot.csv.issued.key): made once, under the file's lock, by whichever
// station comes first.
Expected<std::string> journalKey(const std::string& path) {
  auto file = AppendFile::open(path);
  if (!file) return fail(std::move(file.error()));
  Expected<std::string> key = std::string();
  auto made = file->append(
      [&](const AppendFile::Ending& ending) -> std::string {
        if (ending.Empty) {
          auto random = randomBytes(32);
          if (!random) {
            key = fail(std::move(random.error()));
            return {};
          }
          std::string made;
          for (unsigned char c : *random) appendHex(made, c, 2);
          key = made;
          return made + "\n";
        }
        key = file->readRange(0, ending.Size);
        return {};
      },
      [](std::chrono::milliseconds waited) { return waited < openPatience; });
  if (!made) return fail(std::move(made.error()));
  if (!key) return fail(std::move(key.error()));
  if (key->size() < 64) return fail(path + " is not a key this station made: remove it, and a new one is made");
  return key->substr(0, 64);
}

std::string hexOf(const Sha256Digest& digest, size_t digits) {
  std::string text;
  for (size_t i = 0; i < digits / 2; ++i) appendHex(text, digest[i], 2);
  return text;
}

}  // namespace

std::string Issuance::secretsCheck(size_t row) const {
  std::vector<std::pair<std::string_view, std::string_view>> values;
  for (size_t c = 0; c < lot_->columns().size(); ++c)
    if (lot_->columns()[c].Secret) values.emplace_back(lot_->columns()[c].Key, lot_->cell(row, c));
  std::sort(values.begin(), values.end());
  std::string text;
  for (const auto& [key, value] : values) {
    text += key;
    text += '\0';
    text += std::to_string(value.size());
    text += ':';
    text += value;
  }
  return keyID_ + ":" + hexOf(hmacSha256(key_, text), 16);
}

std::string valuesDigest(const Lot& lot, size_t row) {
  std::vector<std::pair<std::string_view, std::string_view>> values;
  for (size_t c = 0; c < lot.columns().size(); ++c) {
    const LotColumn& column = lot.columns()[c];
    if (column.Secret || column.isUnit() || lot.cell(row, c).empty()) continue;
    values.emplace_back(column.Key, lot.cell(row, c));
  }
  // The columns' order is no value of a unit.
  std::sort(values.begin(), values.end());
  uint64_t hash = fnv1a("");
  for (const auto& [key, value] : values) {
    hash = fnv1a(key, hash);
    hash = fnv1a(std::string_view("\0", 1), hash);
    hash = fnv1a(value, hash);
    hash = fnv1a(std::string_view("\0", 1), hash);
  }
  std::string digest;
  appendHex(digest, hash, 16);
  return digest;
}

Expected<Issuance> Issuance::open(const Lot& lot, std::function<std::string()> now, UnitRegister* bench) {
  auto file = AppendFile::open(lot.name() + ".issued");
  if (!file) return fail(std::move(file.error()));
  Issuance issuance(lot, std::move(*file), std::move(now));
  auto key = journalKey(lot.name() + ".issued.key");
  if (!key) return fail(std::move(key.error()));
  issuance.key_ = std::move(*key);
  issuance.keyID_ = hexOf(sha256(issuance.key_), 8);
  auto read = issuance.append([] { return Expected<std::string>(); },
                              [](std::chrono::milliseconds waited) { return waited < openPatience; });
  if (!read) return fail(std::move(read.error()));
  if (issuance.broken_) return fail(std::move(*issuance.broken_));
  issuance.bench_ = bench;
  issuance.registered_ = registeredPath(issuance.file_.path());
  if (bench) {
    auto elsewhere = bench->issuedElsewhere(
        lot, issuance.registered_, [&](std::string_view label) { return issuance.everIssued(label); },
        [](std::chrono::milliseconds waited) { return waited < openPatience; });
    if (!elsewhere) return fail(std::move(elsewhere.error()));
    if (*elsewhere)
      return fail(lot.name() + ": unit " + (*elsewhere)->first + " was issued from " + (*elsewhere)->second + " (" +
                  bench->path() + "), which " + issuance.file_.path() +
                  " does not know: this lot is a copy of that one; give the lot file beside that journal");
  }
  return issuance;
}

// Takes in complete journal lines. Every entry must name a unit of the lot,
// and an issue the values that the unit had then; the first that does not
// is kept, and stops the issuing.
void Issuance::readMore(std::string_view text) {
  const Lot& lot = *lot_;
  const std::lock_guard lock(*state_);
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
    const std::string_view event = fields[0], label = fields[3];
    const auto attempt = number(fields[2]);
    if ((event != "issued" && event != "finished") || !attempt || *attempt == 0) continue;
    const auto row = lot.findUnit(label);
    const auto disagrees = [&](std::string_view what) {
      if (broken_) return;
      std::string text = lot.name() + ", row " + std::string(fields[1]) + ": issued to ";
      text += label.empty() ? std::string("a unit with no label") : "unit " + std::string(label);
      text += " (" + file_.path() + "), but the lot holds ";
      text += what;
      text += " now: give the lot as it was issued";
      broken_ = Error(std::move(text));
    };
    if (!row || label.empty()) {
      disagrees("no such unit");
      continue;
    }
    UnitState& unit = units_[*row];
    const auto count = static_cast<unsigned>(*attempt);
    if (event == "issued") {
      // The digest of the values that are not secret, then the keyed one of
      // the secrets; one made with another key (the journal moved without
      // its key) cannot be checked.
      const std::string_view detail = fields[5];
      const size_t space = detail.find(' ');
      const std::string_view secrets = space == std::string_view::npos ? "" : detail.substr(space + 1);
      if (valuesDigest(lot, *row) != detail.substr(0, space) ||
          (secrets.starts_with(keyID_ + ":") && secrets != secretsCheck(*row)))
        disagrees("other values for it");
      if (unit.Issued == 0) ++issued_;
      unit.Issued = std::max(unit.Issued, count);
    } else if (count >= unit.Finished) {
      unit.Finished = count;
      unit.LastOk = fields[5] == resultText(DeviceResult::Ok);
    }
    unit.Time = std::string(fields[4]);
  }
}

// Under the journal's lock: reads what other stations wrote since the last
// read, then appends what `entry` gives (nothing, for a read alone).
Status Issuance::append(const std::function<Expected<std::string>()>& entry, const AppendFile::LockWait& wait) {
  std::optional<Error> failed;
  auto appended = file_.append(
      [&](const AppendFile::Ending& ending) -> std::string {
        if (ending.Empty) read_ = journalHeader.size();
        if (ending.Size > read_) {
          auto bytes = file_.readRange(read_, ending.Size);
          if (!bytes) {
            failed = std::move(bytes.error());
            return ending.Empty ? std::string(journalHeader) : std::string();
          }
          // What a crash cut short stays unread, until a line end follows.
          const size_t complete = bytes->rfind('\n');
          if (complete != std::string::npos) {
            readMore(std::string_view(*bytes).substr(0, complete + 1));
            read_ += complete + 1;
          }
        }
        std::string line = ending.Empty ? std::string(journalHeader) : std::string();
        auto made = entry();
        if (!made) {
          failed = std::move(made.error());
          return line;
        }
        if (!made->empty() && !ending.LineEnded) line += '\n';
        line += *made;
        if (!made->empty() || ending.Empty) read_ = ending.Size + line.size();
        return line;
      },
      wait);
  if (!appended) return fail(std::move(appended.error()));
  if (failed) return fail(std::move(*failed));
  return {};
}

std::string Issuance::entry(std::string_view event, const Claim& claim, std::string_view last,
                            const std::string& time) const {
  std::string line;
  appendCSVField(line, event, false);
  line += ',' + std::to_string(lot_->rowNumber(claim.Row)) + ',' + std::to_string(claim.Attempt) + ',';
  appendCSVField(line, lot_->unitLabel(claim.Row), false);
  line += ',';
  appendCSVField(line, time, false);
  line += ',';
  appendCSVField(line, last, false);
  line += ',' + lineCheck(line) + '\n';
  return line;
}

// "10:32" today, "2026-12-17 10:32" another day, from an ISO 8601 time.
std::string Issuance::shownTime(const std::string& time) const {
  if (time.size() < 16) return time;
  if (time.compare(0, 10, now_(), 0, 10) == 0) return time.substr(11, 5);
  return time.substr(0, 10) + " " + time.substr(11, 5);
}

std::optional<Issuance::Hold> Issuance::holdLocked(const Scanned& scanned) const {
  const UnitState& unit = units_[scanned.Row];
  const std::string label(lot_->unitLabel(scanned.Row));
  if (!unit.RunningOn.empty()) return Hold{label + " is being provisioned on " + unit.RunningOn, true, unit.Issued};
  const bool unfinished = unit.Issued > unit.Finished;
  if (!unfinished && !(unit.Issued > 0 && unit.LastOk)) return std::nullopt;
  if (scanned.Confirmed == unit.Issued) return std::nullopt;
  const std::string time = shownTime(unit.Time);
  return Hold{unfinished ? label + " was issued at " + time +
                               " and has no result yet: if no station is provisioning it, scan it again to provision "
                               "it once more"
                         : label + " was provisioned at " + time + ": scan it again to provision it once more",
              false, unit.Issued};
}

std::optional<Issuance::Hold> Issuance::holdOf(const Scanned& unit) const {
  const std::lock_guard lock(*state_);
  return holdLocked(unit);
}

// This station's sessions take turns at the journal; a turn waited for
// counts as the journal's lock does, so that sessions queued behind a lock
// held elsewhere give up as early as the first.
Expected<std::unique_lock<std::mutex>> Issuance::turn(const AppendFile::LockWait& wait) const {
  std::unique_lock turn(*turns_, std::defer_lock);
  const auto start = std::chrono::steady_clock::now();
  while (!turn.try_lock()) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!wait(waited)) return fail(Error("write " + file_.path(), lockHeldError("", waited)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return turn;
}

Expected<std::optional<Issuance::Claim>> Issuance::claim(std::optional<Scanned> scanned, const std::string& port,
                                                         const AppendFile::LockWait& wait) {
  const auto turn = this->turn(wait);
  if (!turn) return fail(turn.error());
  if (auto placed = journalInPlace(file_); !placed) return fail(std::move(placed.error()));
  std::optional<Claim> claimed;
  auto appended = append(
      [&]() -> Expected<std::string> {
        {
          const std::lock_guard lock(*state_);
          if (broken_) return fail(*broken_);
          if (scanned) {
            if (auto hold = holdLocked(*scanned)) return fail(std::move(hold->Why));
            claimed = Claim{scanned->Row, units_[scanned->Row].Issued + 1};
          } else {
            while (next_ < units_.size() && units_[next_].Issued > 0) ++next_;
            if (next_ == units_.size()) return std::string();
            claimed = Claim{next_, 1};
          }
        }
        // The bench's register first: a unit noted there but not in the
        // journal (a crash between the two) only keeps copies of the lot
        // from it.
        if (bench_) {
          const std::string_view label = lot_->unitLabel(claimed->Row);
          auto other = bench_->note(label, registered_, wait);
          if (!other) {
            claimed.reset();
            return fail(std::move(other.error()));
          }
          if (*other) {
            const std::lock_guard lock(*state_);
            broken_ =
                Error(lot_->name() + ": unit " + std::string(label) + " was issued from " + **other + " (" +
                      bench_->path() + "): this lot is a copy of that one; give the lot file beside that journal");
            claimed.reset();
            return fail(*broken_);
          }
        }
        const std::string time = now_();
        const std::lock_guard lock(*state_);
        UnitState& unit = units_[claimed->Row];
        if (unit.Issued == 0) ++issued_;
        unit.Issued = claimed->Attempt;
        unit.Time = time;
        unit.RunningOn = port;
        return entry("issued", *claimed, valuesDigest(*lot_, claimed->Row) + " " + secretsCheck(claimed->Row), time);
      },
      wait);
  if (!appended) {
    // Not on the disk: the unit is as it was, unless another station's
    // entry for it was read meanwhile.
    if (claimed) {
      const std::lock_guard lock(*state_);
      UnitState& unit = units_[claimed->Row];
      unit.RunningOn.clear();
      if (unit.Issued == claimed->Attempt) {
        unit.Issued = claimed->Attempt - 1;
        if (unit.Issued == 0) --issued_;
      }
    }
    return fail(std::move(appended.error()));
  }
  return claimed;
}

Status Issuance::finished(const Claim& claim, DeviceResult result, const AppendFile::LockWait& wait) {
  const auto turn = this->turn(wait);
  if (!turn) {
    unrecorded(claim);
    return fail(turn.error());
  }
  const auto done = [&](bool noted) {
    const std::lock_guard lock(*state_);
    UnitState& unit = units_[claim.Row];
    unit.RunningOn.clear();
    if (noted && claim.Attempt >= unit.Finished) {
      unit.Finished = claim.Attempt;
      unit.LastOk = result == DeviceResult::Ok;
    }
  };
  if (auto placed = journalInPlace(file_); !placed) {
    done(false);
    return placed;
  }
  auto appended = append(
      [&]() -> Expected<std::string> {
        const std::string time = now_();
        const std::lock_guard lock(*state_);
        units_[claim.Row].Time = time;
        return entry("finished", claim, resultText(result), time);
      },
      wait);
  done(bool(appended));
  if (!appended) return fail(std::move(appended.error()));
  return {};
}

void Issuance::unrecorded(const Claim& claim) {
  const std::lock_guard lock(*state_);
  units_[claim.Row].RunningOn.clear();
}

size_t Issuance::issued() const {
  const std::lock_guard lock(*state_);
  return issued_;
}

std::vector<std::string> Issuance::unfinished() const {
  const std::lock_guard lock(*state_);
  std::vector<std::string> labels;
  for (size_t i = 0; i < units_.size(); ++i)
    if (units_[i].Issued > units_[i].Finished) labels.emplace_back(lot_->unitLabel(i));
  return labels;
}

bool Issuance::everIssued(std::string_view label) const {
  const auto row = lot_->findUnit(label);
  const std::lock_guard lock(*state_);
  return row && units_[*row].Issued > 0;
}
