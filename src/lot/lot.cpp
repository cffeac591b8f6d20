#include "lot/lot.h"

#include <algorithm>

#include "base/hex.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "lot/csv.h"
#include "platform/file.h"

namespace {

// Spreadsheets save CSV in the system's code page unless told otherwise.
constexpr std::string_view notUTF8 = "not valid UTF-8: save the lot as CSV UTF-8";

// A file's column that is no column of the lot: an empty header, or one
// with a fault.
constexpr uint32_t noColumn = UINT32_MAX;

// What is wrong with a unit's label, if anything. A label is one line of
// printable text that a record holds as it is: a spreadsheet cell with a
// line break in it, a stray blank or a formula's first character would make
// the record's label another than the lot's.
std::optional<std::string> labelFault(std::string_view label) {
  if (label.empty()) return "a unit with no label: give each unit its label";
  constexpr std::string_view blanks = " \t";
  if (blanks.find(label.front()) != std::string_view::npos || blanks.find(label.back()) != std::string_view::npos)
    return "the label begins or ends with a blank";
  // As a spreadsheet takes a formula's first character, in ASCII or full
  // width.
  for (std::string_view starter : {"=", "+", "-", "@", "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"})
    if (label.starts_with(starter))
      return "the label begins with =, +, - or @, which a spreadsheet takes for a formula";
  size_t characters = 0;
  for (size_t at = 0; at < label.size(); ++characters) {
    const utf8::Decoded d = utf8::decode(label.substr(at));
    const char32_t c = d.CodePoint;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029)
      return "the label holds a line break or another control character: a label is one line";
    // Other spaces, and the characters that draw nothing (U+200B, U+202E,
    // U+FEFF): a label that looks the same as another would not be it.
    if (!unicode::isPrintable(c)) {
      std::string code;
      appendHex(code, c, 4, HexCase::Upper);
      return "the label holds U+" + code + ", which is not printed as a character: a label is plain text";
    }
    at += d.Length;
  }
  if (characters > maxLabelLength) return "the label is longer than " + std::to_string(maxLabelLength) + " characters";
  return std::nullopt;
}

std::vector<std::string_view> keyParts(std::string_view header) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = header.find('.');
    parts.push_back(trimmedBlanks(header.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    header.remove_prefix(dot + 1);
  }
}

}  // namespace

// Reads a lot's text into a Lot, checking it all, and keeps the first fault
// in file order with the count of all.
class LotReader {
public:
  LotReader(std::string_view text, std::string_view name) : text_(text) { lot_.name_ = name; }

  Expected<Lot> read() {
    CsvReader csv(text_);
    std::vector<std::string_view> fields;
    auto more = csv.next(fields);
    if (more && *more) {
      for (size_t i = 0; i < fields.size(); ++i) readColumn(fields[i], i + 1);
      // The cells need no more than the file: growing in steps would hold
      // the old block and the new at once.
      lot_.cells_.reserve(text_.size());
      while ((more = csv.next(fields)) && *more) readRow(csv.row(), fields);
    }
    if (!more) fault(more.error().Row, more.error().Column, more.error().Text);
    checkLabels();
    if (faults_ > 0) {
      if (faults_ > 1) first_ += " (and " + std::to_string(faults_ - 1) + " more)";
      return fail(std::move(first_));
    }
    return std::move(lot_);
  }

private:
  struct FileColumn {
    uint32_t Index = noColumn;  // in the lot's columns
    bool EmptyHeader = false;
    std::string Header;  // when it is UTF-8, for the faults below it
  };

  void readColumn(std::string_view header, size_t number) {
    FileColumn& file = fileColumns_.emplace_back();
    if (!utf8::isValid(header)) return fault(1, number, std::string(notUTF8));
    file.Header = header;
    const std::vector<std::string_view> parts = keyParts(header);
    if (parts.size() == 1 && parts[0].empty()) {
      file.EmptyHeader = true;
      return;
    }
    LotColumn column;
    column.Header = header;
    column.Number = number;
    if (parts.size() == 1 && lowerCaseKey(parts[0]) == "unit") {
      if (lot_.unitColumn_)
        return fault(
            1, number,
            "column " + std::to_string(lot_.columns_[*lot_.unitColumn_].Number) + " is the unit column as well");
      column.Key = "unit";
      lot_.unitColumn_ = lot_.columns_.size();
    } else {
      const RecordType* type = &controllerType;
      for (size_t i = 0; i < parts.size(); ++i) {
        const Field* field = type ? matchField(*type, parts[i]) : nullptr;
        if (!field) return fault(1, number, noSetting(number, std::span(parts).first(i + 1), header));
        column.Path.push_back(field);
        if (!column.Key.empty()) column.Key += '.';
        column.Key += field->Key;
        type = field->isRecord() ? field->Record : nullptr;
      }
      const Field& setting = column.setting();
      if (setting.isRecord()) return fault(1, number, column.Key + " is a table of settings, not a setting");
      for (const LotColumn& other : lot_.columns_)
        if (!other.isUnit() && &other.setting() == &setting)
          return fault(1, number, "column " + std::to_string(other.Number) + " names " + column.Key + " as well");
      column.Secret = setting.has(Secret);
    }
    file.Index = static_cast<uint32_t>(lot_.columns_.size());
    lot_.columns_.push_back(std::move(column));
  }

  // A header that names no setting may be a cell of a lot saved without its
  // header row, a secret perhaps: it is quoted only below a table that it
  // names, as a misspelt setting ("wifi.pasword"), and only when it could be
  // a key.
  static std::string noSetting(size_t number, std::span<const std::string_view> parts, std::string_view header) {
    std::string text = "column " + std::to_string(number) + "'s header names no setting";
    const auto keyLike = [](std::string_view part) {
      return !part.empty() && part.size() <= 64 && std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
    };
    if (parts.size() > 1 && std::all_of(parts.begin(), parts.end(), keyLike)) {
      std::string path;
      appendKeyPath(path, parts);
      text = "no setting is called " + path;
    } else if (header.find(';') != std::string_view::npos) {
      // What a spreadsheet saves where the list separator is a semicolon.
      text += " (the cells of a lot are separated by commas)";
    } else if (parts.size() == 1) {
      text += " (is the header row missing?)";
    }
    return text;
  }

  void readRow(size_t row, const std::vector<std::string_view>& fields) {
    if (std::all_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); })) return;
    for (size_t i = 0; i < fields.size(); ++i) checkCell(row, i, fields[i]);

    const auto first = static_cast<uint32_t>(lot_.cellEnds_.size());
    for (const LotColumn& column : lot_.columns_) {
      if (column.Number > fields.size()) break;
      lot_.cells_ += fields[column.Number - 1];
      lot_.cellEnds_.push_back(static_cast<uint32_t>(lot_.cells_.size()));
    }
    // Empty cells at the end take no room.
    std::vector<uint32_t>& ends = lot_.cellEnds_;
    while (ends.size() > first && ends.back() == (ends.size() == 1 ? 0 : ends[ends.size() - 2])) ends.pop_back();
    lot_.rows_.push_back({static_cast<uint32_t>(row), first});
  }

  void checkCell(size_t row, size_t index, std::string_view value) {
    if (value.empty()) return;
    const size_t number = index + 1;
    if (!utf8::isValid(value)) return fault(row, number, std::string(notUTF8));
    if (index >= fileColumns_.size())
      return fault(row, number, "a value beyond the header's " + std::to_string(fileColumns_.size()) + " columns");
    const FileColumn& file = fileColumns_[index];
    if (file.Index == noColumn) {
      if (file.EmptyHeader) fault(row, number, "a value in a column with no header");
      return;
    }
    const LotColumn& column = lot_.columns_[file.Index];
    if (column.isUnit() || column.setting().Kind != FieldKind::Enumeration) return;
    // The value is not quoted: one that strayed from another column may be
    // a secret.
    if (!isEnumerationText(column.setting(), value))
      fault(row, number, "not one of " + enumerationTextList(column.setting()));
  }

  // Every unit has a label of its own, as the journal and the records know
  // it; none is quoted, as a cell that strayed into the column may be a
  // secret.
  void checkLabels() {
    if (!lot_.unitColumn_) return;
    const size_t column = lot_.columns_[*lot_.unitColumn_].Number;
    std::vector<uint32_t>& order = lot_.byLabel_;
    for (size_t row = 0; row < lot_.rowCount(); ++row) {
      const std::string_view label = lot_.unitLabel(row);
      // Not UTF-8: told by the cell's own check.
      if (!utf8::isValid(label)) continue;
      if (auto wrong = labelFault(label)) {
        fault(lot_.rowNumber(row), column, std::move(*wrong));
        continue;
      }
      order.push_back(static_cast<uint32_t>(row));
    }
    // Stable, so that of equal labels the first in the file comes first.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return lot_.unitLabel(a) < lot_.unitLabel(b); });
    for (size_t i = 1, first = 0; i < order.size(); ++i) {
      if (lot_.unitLabel(order[i]) != lot_.unitLabel(order[first])) {
        first = i;
        continue;
      }
      fault(lot_.rowNumber(order[i]), column,
            "the same label as row " + std::to_string(lot_.rowNumber(order[first])) + ": each unit's label is its own");
    }
  }

  void fault(size_t row, size_t column, std::string text) {
    if (faults_++ > 0 && std::pair(row, column) >= std::pair(firstRow_, firstColumn_)) return;
    firstRow_ = row;
    firstColumn_ = column;
    first_ = place(row, column) + text;
  }

  std::string place(size_t row, size_t column) const {
    std::string text = lot_.name_ + ", row " + std::to_string(row) + ", column " + std::to_string(column);
    // A header is shown only where it names a setting or the unit: another
    // may be a cell of a lot saved without its header row.
    const bool named = column <= fileColumns_.size() && fileColumns_[column - 1].Index != noColumn;
    const std::string_view header = named ? trimmedBlanks(fileColumns_[column - 1].Header) : "";
    if (row > 1 && !header.empty()) {
      text += " (";
      text += header;
      text += ')';
    }
    return text + ": ";
  }

  std::string_view text_;
  Lot lot_;
  std::vector<FileColumn> fileColumns_;
  size_t faults_ = 0;
  size_t firstRow_ = 0;
  size_t firstColumn_ = 0;
  std::string first_;
};

std::string_view Lot::cell(size_t row, size_t column) const {
  const size_t end = row + 1 < rows_.size() ? rows_[row + 1].FirstCell : cellEnds_.size();
  const size_t i = rows_[row].FirstCell + column;
  if (i >= end) return {};
  const size_t begin = i == 0 ? 0 : cellEnds_[i - 1];
  return std::string_view(cells_).substr(begin, cellEnds_[i] - begin);
}

std::string_view Lot::unitLabel(size_t row) const { return unitColumn_ ? cell(row, *unitColumn_) : std::string_view{}; }

std::optional<size_t> Lot::findUnit(std::string_view label) const {
  const std::string_view key = trimmedBlanks(label);
  if (key.empty()) return std::nullopt;
  const auto at = std::lower_bound(byLabel_.begin(), byLabel_.end(), key,
                                   [&](uint32_t row, std::string_view k) { return unitLabel(row) < k; });
  if (at == byLabel_.end() || unitLabel(*at) != key) return std::nullopt;
  return *at;
}

Expected<Lot> parseLot(std::string_view text, std::string_view name) {
  if (text.size() > maxLotFileSize)
    return fail(std::string(name) + " is larger than the limit of " + std::to_string(maxLotFileSize >> 20) + " MiB");
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return fail(std::string(name) + " is UTF-16 text: save it as CSV UTF-8");
  return LotReader(text, name).read();
}

Expected<Lot> loadLot(const std::string& path) {
  auto text = readWholeFile(path, maxLotFileSize, FileTypes::RegularOnly);
  if (!text) return std::unexpected(std::move(text.error()));
  return parseLot(*text, path);
}

Controller unitConfig(const Controller& base, const Lot& lot, size_t row) {
  Controller config = base;
  const auto columns = lot.columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const LotColumn& column = columns[i];
    const std::string_view value = lot.cell(row, i);
    if (column.isUnit() || value.empty()) continue;
    void* holder = &config;
    for (size_t k = 0; k + 1 < column.Path.size(); ++k) {
      const Field& table = *column.Path[k];
      void* member = table.member(holder);
      holder = table.Kind == FieldKind::OptionalRecord ? table.MakePresent(member) : member;
    }
    const Field& setting = column.setting();
    if (setting.Kind == FieldKind::Enumeration) {
      setting.SetEnumeration(setting.member(holder), value);
    } else {
      setting.text(holder).assign(value);
    }
  }
  return config;
}
