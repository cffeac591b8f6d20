#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/toml.h"

// Inside the parser: the state of one pass through a document. The rest of
// the engine and its consumers go through toml.h.
namespace toml {

// Storage for the texts that escapes made differ from the document. A text
// stays where it is as long as the parser, so that expressions may hold views
// of it as they hold views of the document.
class StringArena {
public:
  std::string_view store(std::string_view text);

private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

class Parser::Reader {
public:
  explicit Reader(std::string_view document) : doc_(document) {}

  Result<bool> next(Expression& out);
  void setRetention(Retention retention) { retention_ = retention; }

private:
  bool atEnd() const { return pos_ >= doc_.size(); }
  // A fault found where the reading stands, or at `at`: kept for next() to
  // return, and false for the callers to pass up.
  bool fault(std::string message) { return faultAt(pos_, std::move(message)); }
  bool faultAt(size_t at, std::string message);
  std::unexpected<Fault> failure() const { return std::unexpected<Fault>(*fault_); }

  void skipWhitespace();
  bool skipComment();
  bool newline();
  bool skipBlankLines();
  bool expect(char c);

  bool parseHeader();
  bool parseKey(KeyRange& key);
  bool parseSimpleKey();
  bool parseKeyValue(KeyRange& key, uint32_t& value, int depth);
  bool parseValue(uint32_t& value, int depth);
  bool parseArray(uint32_t& value, int depth);
  bool parseInlineTable(uint32_t& value, int depth);
  bool parseNumberOrDate(uint32_t& value);
  bool scanNumber(uint32_t& value);
  bool scanDateTime(uint32_t& value);

  bool parseBasicString(std::string_view& text);
  bool parseMultilineBasicString(std::string_view& text);
  bool parseLiteralString(std::string_view& text);
  bool parseMultilineLiteralString(std::string_view& text);
  bool decodeEscapes(std::string_view body, size_t bodyStart, size_t tokenEnd, bool multiline, std::string_view& text);
  bool decodeHexEscape(size_t escape, size_t tokenEnd, int length);

  uint32_t push(ValueKind kind, std::string_view text, size_t at);
  void append(uint32_t container, uint32_t& last, uint32_t element);
  bool kept(uint32_t arrayElement) const;

  std::string_view doc_;
  size_t pos_ = 0;
  StringArena arena_;
  Expression* out_ = nullptr;
  std::string scratch_;
  std::optional<Fault> fault_;
  Retention retention_ = Retention::Everything;
  // False where nothing of a value is kept: a text that escapes changed then
  // need not outlive the expression, and goes to no lasting store.
  bool keepTexts_ = true;
};

// The two ways that messages show the byte at a fault: in the U+ form
// ("U+0078 'x'", or "U+000D" for a character that does not print) and bare,
// as the character whose code is the byte.
std::string uPlusForm(unsigned char byte);
std::string bareCharacter(unsigned char byte);

}  // namespace toml
