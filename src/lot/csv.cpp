/*
 * Cuts the text into records in one forward pass of pos_. For each record next notes the fields as
 * offsets, leaving those that begin with a quote to quotedField, and makes the views only when
 * scratch_ has stopped growing. A fault is kept in end_, which holds false until then, so later
 * calls return it without reading on.
 */
#include "lot/csv.h"

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::expected<CsvReader::Piece, CsvFault> CsvReader::quotedField(size_t column) {
  size_t from = pos_ + 1;
  bool doubled = false;
  const size_t scratchStart = scratch_.size();
  for (;;) {
    const size_t quote = text_.find('"', from);
    if (quote == std::string_view::npos)
      return std::unexpected(CsvFault{row_, column, "the quoted cell is not closed"});
    // In "a""b" the first round copies a and one quote, and the search goes on at b.
    if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
      // Up to and with the first quote of the pair.
      scratch_.append(text_.substr(from, quote + 1 - from));
      doubled = true;
      from = quote + 2;
      continue;
    }
    pos_ = quote + 1;
    if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n')
      return std::unexpected(CsvFault{row_, column, "text after the closing quote"});
    // Without a doubled quote the field is one stretch of the text, so nothing is copied.
    if (!doubled) return Piece{false, from, quote - from};
    scratch_.append(text_.substr(from, quote - from));
    return Piece{true, scratchStart, scratch_.size() - scratchStart};
  }
}

std::expected<bool, CsvFault> CsvReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  if (!end_ || pos_ >= text_.size()) return end_;
  ++row_;
  scratch_.clear();
  pieces_.clear();
  for (;;) {
    Piece piece{false, pos_, 0};
    if (pos_ < text_.size() && text_[pos_] == '"') {
      auto quoted = quotedField(pieces_.size() + 1);
      if (!quoted) {
        end_ = std::unexpected(std::move(quoted.error()));
        return end_;
      }
      piece = *quoted;
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
      piece.Size = pos_ - piece.Begin;
    }
    pieces_.push_back(piece);
    if (pos_ >= text_.size() || text_[pos_] != ',') break;
    // After a comma at the end of the text the loop still runs once more: "a," gives two fields.
    ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  fields.reserve(pieces_.size());
  for (const Piece& p : pieces_)
    fields.push_back(p.InScratch ? std::string_view(scratch_).substr(p.Begin, p.Size) : text_.substr(p.Begin, p.Size));
  return true;
}
