#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/controller.h"
#include "config/controller_fields.h"

// A lot: the units of one batch, each with its own values for some settings
// of config.toml, as a CSV file saves them (see csv.h). The header row names
// a setting in each column by its dotted key, matched as config.toml matches
// keys; one more column may be `unit`, the label printed on each unit, by
// which the unit is known (its row may move). Each further row is a unit,
// and its cell in a column is its value for that setting; an empty cell
// keeps config.toml's value. Rows whose cells are all empty are no units.
//
// A lot is checked in full when it is read, so that a unit's record can be
// made later without a fault: every cell must be a value that config.toml
// would take for its setting, and an enumeration's value one of its texts
// (config.toml takes the default for any other, but a unit must not get a
// default in silence). Where there is a unit column, every unit has a label
// of its own: one line of printable text, without blanks at its ends, at
// most maxLabelLength characters, not beginning as a formula does.

// The most of a lot that is read: far more than the largest batch (100,000
// units take about 13 MiB), and small enough that the cells' offsets fit 32
// bits.
inline constexpr size_t maxLotFileSize = size_t{256} << 20;

// The longest label, in characters: far more than a label printer prints.
inline constexpr size_t maxLabelLength = 64;

struct LotColumn {
  std::string Header;  // as the header row writes it
  size_t Number = 0;   // its place in the file, from 1
  // The setting's dotted key as config.toml writes it ("wifi.password"), or
  // "unit".
  std::string Key;
  // The fields from the root record down to the setting, the setting last;
  // empty for the unit column.
  std::vector<const Field*> Path;
  bool Secret = false;

  bool isUnit() const { return Path.empty(); }
  const Field& setting() const { return *Path.back(); }
};

// A lot that was read and checked. Its cells are kept in one block of bytes,
// with one offset for each, so that a lot of 100,000 units costs little more
// than its file.
class Lot {
public:
  // The file's name as given.
  const std::string& name() const { return name_; }
  // The columns that name a setting or the unit, in file order.
  std::span<const LotColumn> columns() const { return columns_; }
  // The unit column's index in columns(), if the lot has one.
  std::optional<size_t> unitColumn() const { return unitColumn_; }

  // The units; rows are counted from 0 in file order.
  size_t rowCount() const { return rows_.size(); }
  // A row's number as a spreadsheet shows it: the header is row 1.
  size_t rowNumber(size_t row) const { return rows_[row].Number; }
  // A unit's value in a column of columns(), as the file holds it; empty
  // where the file gives none.
  std::string_view cell(size_t row, size_t column) const;
  // The unit's label; empty without a unit column.
  std::string_view unitLabel(size_t row) const;

  // The row whose label is `label` without blanks at either end (as a
  // scanner types it, perhaps with its line end), if any.
  std::optional<size_t> findUnit(std::string_view label) const;

private:
  friend class LotReader;

  struct Row {
    uint32_t Number;
    uint32_t FirstCell;  // in cellEnds_
  };

  std::string name_;
  std::vector<LotColumn> columns_;
  std::optional<size_t> unitColumn_;
  // A row's cells are those of its columns up to the last one that its
  // record reaches: the later ones are empty and take no room.
  std::vector<Row> rows_;
  std::string cells_;
  std::vector<uint32_t> cellEnds_;  // where each cell ends in cells_; it begins where the one before ends
  std::vector<uint32_t> byLabel_;   // the rows that have a label, in the order of their labels
};

// Reads and checks a lot file: a regular file of at most maxLotFileSize.
Expected<Lot> loadLot(const std::string& path);

// Reads and checks a lot's text; `name` is the file's name for the faults.
// A fault's text is a whole line for the log: where (the name, the row, the
// column and its header) and what is wrong, e.g.
// "lot.csv, row 7, column 4 (wifi.password): not valid UTF-8 ...". The first
// fault in the file is told, with the count of any more. No fault quotes a
// cell, which may be a secret, only headers that name a setting (or a
// misspelt one below a table).
Expected<Lot> parseLot(std::string_view text, std::string_view name);

// config.toml's record with the row's cells set, each that is not empty. A
// cell of a setting inside an optional table makes the table present.
Controller unitConfig(const Controller& base, const Lot& lot, size_t row);
