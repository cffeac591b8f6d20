// Every input is read as a lot; anything but a lot or a fault (a crash, a
// hang, a leak, a sanitizer's report) is a finding.
//
// A lot that loads must hold each unit's cells as the file does, find each
// unit by its label (also as a scanner types it, with its line end), and
// give each unit a record that holds its cells.
//
// A lot that fails must not quote the file's cells in its fault: the fault
// goes to the log and to the screen, and a lot's cells are secrets, or may
// be, as in a headerless list of tokens. The input is split with the
// project's own CSV reader, and no cell of 6 bytes or more (its first 32
// bytes for a longer one, since a fault may cut a value short) may stand in
// the fault, but for the headers: a cell of the header row that is made only
// of [A-Za-z0-9_.-] or names a setting, in a header row that names at least
// one setting or the unit. Shorter cells, the headers and the enumerations'
// texts are too likely to stand in a fault by right or by chance. A cell found
// in the fault is confirmed by reading the lot again with the cell's letters,
// digits and other characters changed: only a fault that changes with them
// quotes the cell, rather than the same words (the file's name, a header,
// the fault's own wording). A cell of ASCII signs alone cannot be changed so
// and is not looked for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "config/controller.h"
#include "config/controller_fields.h"
#include "config/settings.h"
#include "lot/csv.h"
#include "lot/lot.h"

namespace {

constexpr std::string_view lotName = "lot.csv";

// A cell shorter than this is not looked for in a fault.
constexpr size_t shortestQuoted = 6;

// An enumeration's value is shown cut short; its beginning is looked for.
constexpr size_t longestProbe = 32;

[[noreturn]] void finding(std::string_view what, std::string_view detail, std::string_view context = {}) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  if (!context.empty()) std::fprintf(stderr, "--- in:\n%.*s\n---\n", static_cast<int>(context.size()), context.data());
  std::abort();
}

// As the lot reader trims labels and keys: scanners end a label with their
// Enter, spreadsheet cells often keep a stray space.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// --- the input as CSV ----------------------------------------------------------

struct Cell {
  std::string Text;
  // Where the cell stands in the input: its text, or for a quoted cell
  // whose doubled quotes were made single, what lies between its quotes.
  size_t RawAt = 0;
  size_t RawSize = 0;
};

struct Record {
  size_t Row = 0;  // as the reader numbers it
  std::vector<Cell> Cells;
};

// The input's records, up to the end or the reader's fault.
std::vector<Record> readRecords(std::string_view text) {
  std::vector<Record> records;
  CsvReader reader(text);
  std::vector<std::string_view> fields;
  const auto begin = reinterpret_cast<uintptr_t>(text.data());
  size_t from = 0;  // past the cell before
  for (auto more = reader.next(fields); more && *more; more = reader.next(fields)) {
    Record& record = records.emplace_back();
    record.Row = reader.row();
    for (const std::string_view field : fields) {
      Cell& cell = record.Cells.emplace_back();
      cell.Text = field;
      const auto at = reinterpret_cast<uintptr_t>(field.data());
      if (at >= begin && at - begin <= text.size()) {
        cell.RawAt = at - begin;
        cell.RawSize = field.size();
      } else {
        std::string raw = "\"";
        for (const char c : field) raw += c == '"' ? "\"\"" : std::string(1, c);
        raw += '"';
        const size_t quote = text.find(raw, from);
        if (quote == std::string_view::npos) finding("CsvReader", "a quoted cell that the text does not hold", text);
        cell.RawAt = quote + 1;
        cell.RawSize = raw.size() - 2;
      }
      from = cell.RawAt + cell.RawSize + 1;
    }
  }
  return records;
}

// Whether a header names a setting, a table of settings or the unit, as the
// lot reader matches keys: dotted parts, each without blanks at its ends.
bool namesSetting(std::string_view header) {
  if (lowerCaseKey(trimmed(header)) == "unit") return true;
  const RecordType* type = &controllerType;
  for (;;) {
    const size_t dot = header.find('.');
    const Field* field = type ? matchField(*type, trimmed(header.substr(0, dot))) : nullptr;
    if (!field) return false;
    if (dot == std::string_view::npos) return true;
    type = field->isRecord() ? field->Record : nullptr;
    header.remove_prefix(dot + 1);
  }
}

bool isKeyLike(std::string_view text) {
  for (const char c : text) {
    const bool keyChar =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!keyChar) return false;
  }
  return true;
}

// --- a lot that loads ----------------------------------------------------------

// The member of `setting` in `config`, following the column's path; null
// where an optional table on the way is absent.
const void* holderOf(const Controller& config, const LotColumn& column) {
  const void* holder = &config;
  for (size_t k = 0; k + 1 < column.Path.size(); ++k) {
    const Field& table = *column.Path[k];
    const void* member = table.member(holder);
    holder = table.Kind == FieldKind::OptionalRecord ? table.IfPresent(member) : member;
    if (!holder) return nullptr;
  }
  return holder;
}

void checkLot(const Lot& lot, const std::vector<Record>& records, std::string_view input) {
  // Each record after the header with a cell that is not empty is a unit,
  // in file order, with the file's cells.
  size_t row = 0;
  const auto columns = lot.columns();
  for (size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    bool empty = true;
    for (const Cell& cell : record.Cells) empty = empty && cell.Text.empty();
    if (empty) continue;
    if (row >= lot.rowCount()) finding("parseLot", "fewer units than the file's rows that are not empty", input);
    if (lot.rowNumber(row) != record.Row)
      finding("parseLot",
              "unit " + std::to_string(row) + " tells row " + std::to_string(lot.rowNumber(row)) + ", the file's is " +
                  std::to_string(record.Row),
              input);
    for (size_t c = 0; c < columns.size(); ++c) {
      const size_t number = columns[c].Number;
      const std::string_view expected =
          number <= record.Cells.size() ? std::string_view(record.Cells[number - 1].Text) : std::string_view();
      if (lot.cell(row, c) != expected)
        finding("Lot::cell",
                "row " + std::to_string(record.Row) + ", column " + std::to_string(number) +
                    " does not hold the file's cell",
                input);
    }
    ++row;
  }
  if (row != lot.rowCount()) finding("parseLot", "more units than the file's rows that are not empty", input);

  const Controller base;
  for (size_t r = 0; r < lot.rowCount(); ++r) {
    const std::string_view label = lot.unitLabel(r);
    if (!label.empty()) {
      if (lot.findUnit(label) != r) finding("Lot::findUnit", "does not find the unit labelled " + std::string(label));
      if (lot.findUnit(std::string(label) + "\r\n") != r)
        finding("Lot::findUnit", "does not find the unit labelled " + std::string(label) + " with a line end");
    }

    const Controller config = unitConfig(base, lot, r);
    for (size_t c = 0; c < columns.size(); ++c) {
      const LotColumn& column = columns[c];
      const std::string_view value = lot.cell(r, c);
      if (column.isUnit() || value.empty()) continue;
      const void* holder = holderOf(config, column);
      if (!holder) finding("unitConfig", "no table for the cell of " + column.Key);
      const Field& setting = column.setting();
      const std::string_view held = setting.Kind == FieldKind::Enumeration
                                        ? setting.EnumerationText(setting.member(holder))
                                        : std::string_view(setting.text(holder));
      if (held != value) finding("unitConfig", column.Key + " does not hold the unit's cell", input);
    }
  }
}

// --- a lot that fails ----------------------------------------------------------

// The text with each ASCII letter and digit moved `shift` places on within
// its range, and the last byte of each other UTF-8 character moved on among
// the bytes that may end it; every other byte kept. It has the same length,
// blanks, separators and validity as UTF-8, so it makes a cell of the same
// kind; only a text of ASCII signs alone stays as it is.
std::string shifted(std::string_view text, int shift) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    char& c = out[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      const char first = c >= 'a' ? 'a' : c >= 'A' ? 'A' : '0';
      const int range = first == '0' ? 10 : 26;
      c = static_cast<char>(first + (c - first + shift) % range);
      ++i;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(std::string_view(out).substr(i));
    if (decoded.Result == utf8::Status::Valid && decoded.Length > 1) {
      char& last = out[i + decoded.Length - 1];
      last = static_cast<char>(0x80 | (((static_cast<unsigned char>(last) & 0x3F) + shift) % 64));
    }
    i += decoded.Length;
  }
  return out;
}

// Whether the fault quotes the cells whose text without blanks at its ends is
// `whole`, of which it holds `probe`: the input read again with each of them
// (but the header cells that are let be) shifted gives another fault, which
// holds the probe shifted. A cell whose fault only shares words with the
// fault's own (the file's name, a header, the wording) gives the same fault.
// A cell whose shift makes the lot load counts as quoted.
bool quotesCell(std::string_view input, std::string_view fault, const std::vector<Record>& records,
                const std::vector<bool>& letBe, std::string_view whole, std::string_view probe) {
  // A shift to a text that the input or the fault does not hold already.
  int shift = 1;
  while (shift < 10 && (input.find(shifted(whole, shift)) != std::string_view::npos ||
                        fault.find(shifted(probe, shift)) != std::string_view::npos))
    ++shift;
  if (shift == 10) return false;  // ASCII signs alone: no secret worth a finding by chance
  std::string changed(input);
  for (size_t r = 0; r < records.size(); ++r) {
    const auto& cells = records[r].Cells;
    for (size_t c = 0; c < cells.size(); ++c) {
      if ((r == 0 && letBe[c]) || trimmed(cells[c].Text) != whole) continue;
      const std::string other = shifted(input.substr(cells[c].RawAt, cells[c].RawSize), shift);
      changed.replace(cells[c].RawAt, other.size(), other);
    }
  }
  auto again = parseLot(changed, lotName);
  if (again) return true;
  const std::string changedFault = again.error().message();
  return changedFault != fault && changedFault.find(shifted(probe, shift)) != std::string::npos;
}

// Whether `text` is a text of some enumeration: a fault lists them, and a
// cell that is one, shifted, would be a fault of its own.
bool isAnyEnumerationText(std::string_view text, const RecordType& type = controllerType) {
  for (const Field& field : type.Fields) {
    if (field.isRecord() && isAnyEnumerationText(text, *field.Record)) return true;
    if (field.Kind == FieldKind::Enumeration && isEnumerationText(field, text)) return true;
  }
  return false;
}

void checkFault(std::string_view fault, const std::vector<Record>& records, std::string_view input) {
  if (records.empty()) return;
  // The header cells that a fault may show.
  const auto& headers = records[0].Cells;
  bool namesAny = false;
  for (const Cell& cell : headers) namesAny = namesAny || namesSetting(cell.Text);
  std::vector<bool> letBe(headers.size(), false);
  for (size_t c = 0; c < headers.size(); ++c)
    letBe[c] = namesAny && (isKeyLike(trimmed(headers[c].Text)) || namesSetting(headers[c].Text));

  for (size_t r = 0; r < records.size(); ++r) {
    const auto& cells = records[r].Cells;
    for (size_t c = 0; c < cells.size(); ++c) {
      if (r == 0 && letBe[c]) continue;
      const std::string_view whole = trimmed(cells[c].Text);
      const std::string_view probe = whole.substr(0, longestProbe);
      if (whole.size() < shortestQuoted || fault.find(probe) == std::string_view::npos) continue;
      if (isAnyEnumerationText(whole) || !quotesCell(input, fault, records, letBe, whole, probe)) continue;
      finding("parseLot",
              "the fault quotes the cell of row " + std::to_string(records[r].Row) + ", column " +
                  std::to_string(c + 1) + ": " + std::string(fault),
              input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto lot = parseLot(input, lotName);
  const std::vector<Record> records = readRecords(input);
  if (lot)
    checkLot(*lot, records, input);
  else
    checkFault(lot.error().message(), records, input);
  return 0;
}
