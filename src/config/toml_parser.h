#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The TOML reader: it cuts a document into expressions (key-value lines and
// table headers), one at a time, and stops at the first syntax fault. What an
// expression means is left to its consumer: the definition rules
// (toml_definitions.h) test it, and a decoder applies it, either to the
// configuration record (config_file.h) or to a generic tree (toml_tree.h).
//
// Numbers, dates and times are only delimited here, by the characters they may
// hold; toml_values.h validates their full format when a consumer needs it.
// Basic strings also take the escape \e (U+001B).
namespace toml {

// Arrays and inline tables nest at most this deep, so that neither the reader
// nor its consumers can run out of stack on a hostile document.
inline constexpr int maxNesting = 128;

enum class ValueKind : uint8_t {
  String,
  Integer,
  Float,  // also inf and nan
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  InlineTable,
};

enum class ExpressionKind : uint8_t { KeyValue, Table, ArrayTable };

// What the parser keeps of a key-value's value. Every value is parsed in
// full whatever is kept, so a syntax fault is found all the same; what is
// not kept costs no memory, which bounds what a hostile document can make
// the program hold.
enum class Retention : uint8_t {
  // Every value: a generic tree needs them all.
  Everything,
  // Array elements only where they are or hold an inline table, whose keys
  // the definition rules test; nothing else inside an array. Enough for a
  // consumer that stores no array.
  InlineTables,
  // The kind of the key-value's own value and nothing below it, for a
  // key-value that its consumer passes over unread.
  Nothing,
};

inline constexpr uint32_t noValue = UINT32_MAX;

// A run of key parts in Expression::Parts.
struct KeyRange {
  uint32_t Begin = 0;
  uint32_t Count = 0;
};

// One value of an expression. The values of an expression sit in one vector
// and refer to each other by index: an array's elements and an inline table's
// entries are chained through Next, starting at the container's First.
struct Value {
  ValueKind Kind = ValueKind::String;
  // String: the decoded text. Boolean: "true" or "false". Numbers, dates and
  // times: the text as written. Arrays and inline tables: empty.
  std::string_view Text;
  KeyRange Key;  // an inline table's entry: the key it is given under
  uint32_t First = noValue;
  uint32_t Next = noValue;
};

struct Expression {
  ExpressionKind Kind = ExpressionKind::KeyValue;
  KeyRange Key;  // the header's path, or the key of the key-value
  std::vector<std::string_view> Parts;
  std::vector<Value> Values;  // a key-value's own value is Values[0]

  std::span<const std::string_view> key() const { return keyOf(Key); }
  std::span<const std::string_view> keyOf(KeyRange range) const {
    return {Parts.data() + range.Begin, range.Count};
  }
  const Value& value() const { return Values[0]; }
  const Value* first(const Value& container) const { return at(container.First); }
  const Value* next(const Value& element) const { return at(element.Next); }

private:
  const Value* at(uint32_t index) const { return index == noValue ? nullptr : &Values[index]; }
};

// Storage for the texts that escapes made differ from the document. Texts
// stay where they are until the arena goes, so consumers may keep views of
// them as they keep views of the document.
class StringArena {
public:
  std::string_view store(std::string_view text);

private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

class Parser {
public:
  // Both the document and the arena must outlive every expression read.
  Parser(std::string_view document, StringArena& arena);

  // Reads the next expression, with its comment and line end, into `out`.
  // Returns false at the end of the document, or the first fault as an error
  // whose text begins "toml: ".
  Expected<bool> next(Expression& out);

  // What the following expressions keep of their values; Everything until
  // set. With Nothing, the text of the one value kept is not to be read.
  void setRetention(Retention retention) { retention_ = retention; }

private:
  bool atEnd() const { return pos_ >= doc_.size(); }
  bool fault(std::string message);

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
  bool decodeEscapes(std::string_view body, size_t bodyStart, size_t tokenEnd, bool multiline,
                     std::string_view& text);
  bool decodeHexEscape(size_t digitsStart, size_t tokenEnd, int length);

  uint32_t push(ValueKind kind, std::string_view text);
  void append(uint32_t container, uint32_t& last, uint32_t element);
  bool kept(uint32_t arrayElement) const;

  std::string_view doc_;
  size_t pos_ = 0;
  StringArena& arena_;
  Expression* out_ = nullptr;
  std::string scratch_;
  std::string error_;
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
