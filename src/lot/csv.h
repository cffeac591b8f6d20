#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// CSV as spreadsheets save it, with the quoting of RFC 4180: fields are
// separated by commas; a field that begins with a double quote is quoted and
// ends at the next quote that is not doubled, and may hold commas, doubled
// quotes and line ends. Records end with CR LF, LF or a lone CR (old
// spreadsheets on the Mac). A quote inside a field that does not begin with
// one is a character like any other, as spreadsheets read it.
//
// Rows are numbered as a spreadsheet shows them: one per record, whatever
// line ends its quoted fields hold, and a blank line is a row of one empty
// field.

// A fault in the text and where: the record's row and the field's column,
// both from 1.
struct CsvFault {
  size_t Row = 0;
  size_t Column = 0;
  std::string Text;
};

// Reads the records of a whole text one after another. A UTF-8 byte-order
// mark at the start is passed over. Bytes are taken as they are: whether
// they are UTF-8 is for the caller to judge.
class CsvReader {
public:
  explicit CsvReader(std::string_view text);

  // Reads the next record into `fields`; false at the end of the text. The
  // fields are views of the text, or of the reader's own copy for a field
  // whose doubled quotes were made single, valid until the next call. A
  // fault ends the reading: later calls return it again.
  std::expected<bool, CsvFault> next(std::vector<std::string_view>& fields);

  // The row of the record last read (or being read, at a fault).
  size_t row() const { return row_; }

private:
  // Where a field lies: in the text, or in scratch_ (which may move while
  // the record is read, so views are made at its end).
  struct Piece {
    bool InScratch;
    size_t Begin;
    size_t Size;
  };

  std::expected<Piece, CsvFault> quotedField(size_t column);

  std::string_view text_;
  size_t pos_ = 0;
  size_t row_ = 0;
  std::string scratch_;
  std::vector<Piece> pieces_;
  // What next returns once there is no record to read: false, or the fault.
  std::expected<bool, CsvFault> end_{false};
};
