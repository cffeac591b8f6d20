#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The TOML engine as its consumers see it. The parser cuts a document into
// expressions (key-value lines and table headers), one at a time, and stops
// at the first syntax fault. What an expression means is left to the
// consumer: the definition rules test it, and the consumer applies it, for
// example to a record. Every error text begins "toml: ".
//
// Numbers, dates and times are only delimited by the characters they may
// hold; validateValue checks their full format when a consumer needs it.
// Basic strings also take the escape \e (U+001B).
//
// Every expression, key part and value knows where it begins, and every fault
// tells where it was found, as byte offsets into the document; positionOf
// turns one into a line and a column. The offsets that expressions keep are
// 32 bits wide so that a value costs no more room for its own: one past
// 4 GiB reads as the largest they hold.
//
// One header, several sources: the parser is in parser.cpp, the definition
// rules in definitions.cpp, kindName and validateValue in values.cpp (beside
// the formats that they check) and PositionFinder in position.cpp.
namespace toml {

// Arrays and inline tables nest at most this deep, so that neither the parser
// nor its consumers can run out of stack on a hostile document.
inline constexpr int maxNesting = 128;

// A fault in a document and the byte offset at which it was found. Faults
// leave the engine in no other form, so that a message can always tell the
// place, and consumers that find a fault in what an expression means report
// it the same way.
struct Fault {
  Error Cause;
  size_t Offset = 0;
};

template <class T = void>
using Result = std::expected<T, Fault>;

inline std::unexpected<Fault> failAt(size_t offset, Error cause) {
  return std::unexpected<Fault>(Fault{std::move(cause), offset});
}
inline std::unexpected<Fault> failAt(size_t offset, std::string text) { return failAt(offset, Error(std::move(text))); }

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

// The name that messages give a kind: "string", "offset date-time", ...
std::string_view kindName(ValueKind kind);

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

inline constexpr uint32_t maxOffset = UINT32_MAX;

// A byte offset as expressions keep it.
inline uint32_t offsetOf(size_t position) { return position < maxOffset ? static_cast<uint32_t>(position) : maxOffset; }

// One value of an expression. The values of an expression sit in one vector
// and refer to each other by index: an array's elements and an inline table's
// entries are chained through Next, starting at the container's First.
struct Value {
  ValueKind Kind = ValueKind::String;
  // Where it begins: its first quote, bracket, brace, sign or digit.
  uint32_t Offset = 0;
  // String: the decoded text. Boolean: "true" or "false". Numbers, dates and
  // times: the text as written. Arrays and inline tables: empty.
  std::string_view Text;
  KeyRange Key;  // an inline table's entry: the key it is given under
  uint32_t First = noValue;
  uint32_t Next = noValue;
};

struct Expression {
  ExpressionKind Kind = ExpressionKind::KeyValue;
  uint32_t Offset = 0;  // where it begins: the header's "[", or the key
  KeyRange Key;         // the header's path, or the key of the key-value
  std::vector<std::string_view> Parts;
  std::vector<uint32_t> PartOffsets;  // where each part begins, its quote included
  std::vector<Value> Values;          // a key-value's own value is Values[0]

  std::span<const std::string_view> key() const { return keyOf(Key); }
  std::span<const std::string_view> keyOf(KeyRange range) const { return {Parts.data() + range.Begin, range.Count}; }
  // Where the part `i` of a key begins.
  uint32_t partOffset(KeyRange range, size_t i) const { return PartOffsets[range.Begin + i]; }
  const Value& value() const { return Values[0]; }
  const Value* first(const Value& container) const { return at(container.First); }
  const Value* next(const Value& element) const { return at(element.Next); }

private:
  const Value* at(uint32_t index) const { return index == noValue ? nullptr : &Values[index]; }
};

class Parser {
public:
  // Texts in the expressions are views of the document, or of copies that
  // the parser keeps where escapes changed them: the document and the parser
  // must outlive every use of them, definitions included.
  explicit Parser(std::string_view document);
  ~Parser();

  // Reads the next expression, with its comment and line end, into `out`.
  // Returns false at the end of the document. The first fault ends the
  // reading: every later call returns it again.
  Result<bool> next(Expression& out);

  // What the following expressions keep of their values; Everything until
  // set. With Nothing, the text of the one value kept is not to be read.
  void setRetention(Retention retention);

private:
  class Reader;
  std::unique_ptr<Reader> reader_;
};

// The rules of TOML on defining keys and tables: no key twice, no table twice,
// no table over a value, no dotted key into a table that a header defined, and
// so on. Key parts are compared byte for byte.
class Definitions {
public:
  Definitions();
  ~Definitions();

  // Tests one expression against the rules and records what it defines. A
  // breach is found at the key part that it names.
  Result<> check(const Expression& expression);

private:
  class Tree;
  std::unique_ptr<Tree> tree_;
};

// Whether an error message may quote the text of the value it is about.
// A secret must not reach a log, so its text is shown as *** instead.
enum class Quoting { Text, Masked };

// Validates the format of a number, date or time; every other kind of value
// passes. A fault is found where the value begins.
Result<> validateValue(const Value& value, Quoting quoting = Quoting::Text);

// A place in a document as an editor shows it: both counts begin at 1, and
// the column counts characters, a tab as one and each byte that begins no
// valid UTF-8 sequence as one. A line ends with LF (CR LF included).
struct Position {
  size_t Line = 1;
  size_t Column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// Finds the positions of offsets in one document. Offsets asked for in
// increasing order, as a consumer meets them going through the document,
// cost one pass together.
class PositionFinder {
public:
  explicit PositionFinder(std::string_view document) : document_(document) {}
  Position at(size_t offset);

private:
  std::string_view document_;
  size_t scanned_ = 0;    // the lines before this offset are counted
  size_t line_ = 1;       // the line of `scanned_`
  size_t lineStart_ = 0;  // where that line begins
};

inline Position positionOf(std::string_view document, size_t offset) { return PositionFinder(document).at(offset); }

}  // namespace toml
