/*
 * Reads a TOML document one expression at a time, a header or a key with its value, without
 * building a tree of the whole. Each call of next() empties the caller's Expression and refills
 * it: key parts go to Parts and values to Values, where containers and their members are linked by
 * index. The parse functions share the position pos_ and return false once a fault is recorded,
 * which ends the parsing for good. Texts without escapes are views of the document, while decoded
 * ones pass through scratch_ and are copied to the arena if they are to be kept. Numbers and dates
 * are only delimited and classed here.
 */
#include "toml/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace toml {

namespace {

bool isBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '-';
}

// The length of the character that starts `text` when strings and comments
// may hold it, 0 otherwise: control characters other than tab (line breaks
// included, which callers handle themselves) and malformed UTF-8 are refused.
size_t allowedCharLength(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return (c == '\t' || (c >= 0x20 && c != 0x7F)) ? 1 : 0;
  const utf8::Decoded d = utf8::decode(text);
  return d.Result == utf8::Status::Valid ? d.Length : 0;
}

bool startsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.substr(pos, prefix.size()) == prefix;
}

}  // namespace

// Takes the byte as a code point of its own, so the first byte of a longer UTF-8 sequence, say
// 0xC3, is named U+00C3 and not by the character it begins. The form fills 7 of the 8 bytes of the
// buffer, its end mark included.
std::string uPlusForm(unsigned char byte) {
  char code[8];
  // In provision this is the one fortified C library call: the packaging
  // checks (Debian's hardening-check) look for one to see fortification on.
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(byte));
  std::string out = code;
  if (unicode::isPrintable(byte)) {
    out += " '";
    utf8::append(out, byte);
    out += '\'';
  }
  return out;
}

// Encodes the byte as a code point instead of copying it, so that a lone byte of 0x80 or more does
// not put malformed UTF-8 into a message.
std::string bareCharacter(unsigned char byte) {
  std::string out;
  utf8::append(out, byte);
  return out;
}

// Blocks are allocated apart and never resized, so views handed out earlier stay valid when more
// are added. A text that does not fit leaves the rest of the current block unused: with 65000 of
// 65536 bytes taken, 600 more open a new block. A text longer than 64 KiB gets a block of exactly
// its size.
std::string_view StringArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (capacity_ - used_ < text.size()) {
    constexpr size_t blockSize = 64 * 1024;
    capacity_ = std::max(blockSize, text.size());
    blocks_.push_back(std::make_unique<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

Parser::Parser(std::string_view document) : reader_(std::make_unique<Reader>(document)) {}

Parser::~Parser() = default;

Result<bool> Parser::next(Expression& out) { return reader_->next(out); }

void Parser::setRetention(Retention retention) { reader_->setRetention(retention); }

// Records the fault and returns false, so that a parse function can report and leave in one
// statement. The position stays as it is, since the fault carries its own offset.
bool Parser::Reader::faultAt(size_t at, std::string message) {
  fault_.emplace(Fault{Error("toml: " + std::move(message)), std::min(at, doc_.size())});
  return false;
}

Result<bool> Parser::Reader::next(Expression& out) {
  // A fault is final: later calls fail here before they touch the expression or read on.
  if (fault_) return failure();
  out_ = &out;
  out.Parts.clear();
  out.PartOffsets.clear();
  out.Values.clear();
  for (;;) {
    skipWhitespace();
    if (atEnd()) return false;
    const char c = doc_[pos_];
    if (c == '#') {
      if (!skipComment() || (!atEnd() && !newline())) return failure();
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (!newline()) return failure();
      continue;
    }
    bool ok;
    // Taken before parsing moves the position, so it points at the bracket or at the start of the
    // key.
    out.Offset = offsetOf(pos_);
    if (c == '[') {
      ok = parseHeader();
    } else {
      uint32_t value;
      out.Kind = ExpressionKind::KeyValue;
      ok = parseKeyValue(out.Key, value, 0);
    }
    if (!ok) return failure();
    skipWhitespace();
    if (!atEnd() && doc_[pos_] == '#' && !skipComment()) return failure();
    // One expression per line: in "a = 1 b = 2" the number ends at the blank, and newline() then
    // refuses the b.
    if (!atEnd() && !newline()) return failure();
    return true;
  }
}

void Parser::Reader::skipWhitespace() {
  while (!atEnd() && (doc_[pos_] == ' ' || doc_[pos_] == '\t')) ++pos_;
}

// Leaves the position on the line break that ends the comment.
bool Parser::Reader::skipComment() {
  size_t i = pos_ + 1;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '\n') break;
    if (c == '\r') {
      // A carriage return ends the comment only as part of \r\n; alone it is a control character
      // like the others.
      if (i + 1 < doc_.size() && doc_[i + 1] == '\n') break;
      return faultAt(i, "invalid character in comment");
    }
    const size_t n = allowedCharLength(doc_.substr(i));
    if (n == 0) return faultAt(i, "invalid character in comment");
    i += n;
  }
  pos_ = i;
  return true;
}

// Callers make sure that the document has not ended, as the first character is read without a
// test.
bool Parser::Reader::newline() {
  const char c = doc_[pos_];
  if (c == '\n') {
    ++pos_;
    return true;
  }
  if (c == '\r') {
    // "windows" in lower case is exact on purpose: users and scripts match on these texts.
    if (pos_ + 1 >= doc_.size()) return fault("windows new line expected");
    if (doc_[pos_ + 1] != '\n') return fault("windows new line should be \\r\\n");
    pos_ += 2;
    return true;
  }
  return fault("expected newline but got " + uPlusForm(static_cast<unsigned char>(c)));
}

// Blanks, comments and line breaks, as arrays allow them between elements.
bool Parser::Reader::skipBlankLines() {
  while (!atEnd()) {
    skipWhitespace();
    if (!atEnd() && doc_[pos_] == '#' && !skipComment()) return false;
    if (atEnd()) break;
    const char c = doc_[pos_];
    if (c != '\n' && c != '\r') break;
    if (!newline()) return false;
  }
  return true;
}

bool Parser::Reader::expect(char c) {
  if (atEnd()) return fault(std::string("expected character ") + c + " but the document ended here");
  if (doc_[pos_] != c) return fault(std::string("expected character ") + c);
  ++pos_;
  return true;
}

bool Parser::Reader::parseHeader() {
  ++pos_;
  // The brackets of an array header must touch. In "[ [a]]" the second bracket comes after a
  // blank, so the header counts as a plain one and the bracket is refused as the start of a key.
  // The closing pair is held to the same rule, since no blanks are skipped between the two calls
  // of expect().
  const bool array = !atEnd() && doc_[pos_] == '[';
  if (array) ++pos_;
  out_->Kind = array ? ExpressionKind::ArrayTable : ExpressionKind::Table;
  skipWhitespace();
  if (!parseKey(out_->Key) || !expect(']')) return false;
  return !array || expect(']');
}

// A key, dotted or not, and the blanks after it.
bool Parser::Reader::parseKey(KeyRange& key) {
  // The range counts from the parts already there, because the keys of inline tables share Parts
  // with the expression's own key. For "x = {a.b = 1}", x has Begin 0 and Count 1, and a.b has
  // Begin 1 and Count 2.
  key.Begin = static_cast<uint32_t>(out_->Parts.size());
  if (!parseSimpleKey()) return false;
  for (;;) {
    skipWhitespace();
    if (atEnd() || doc_[pos_] != '.') break;
    ++pos_;
    skipWhitespace();
    if (!parseSimpleKey()) return false;
  }
  key.Count = static_cast<uint32_t>(out_->Parts.size()) - key.Begin;
  return true;
}

bool Parser::Reader::parseSimpleKey() {
  if (atEnd()) return fault("expected key but found none");
  const char c = doc_[pos_];
  // Kept from before the part is read, so that the offset of a quoted part is that of its opening
  // quote.
  const size_t start = pos_;
  std::string_view part;
  if (c == '"') {
    if (!parseBasicString(part)) return false;
  } else if (c == '\'') {
    if (!parseLiteralString(part)) return false;
  } else if (isBareKeyChar(c)) {
    while (!atEnd() && isBareKeyChar(doc_[pos_])) ++pos_;
    part = doc_.substr(start, pos_ - start);
  } else {
    return fault("invalid character at start of key: " + bareCharacter(static_cast<unsigned char>(c)));
  }
  out_->Parts.push_back(part);
  out_->PartOffsets.push_back(offsetOf(start));
  return true;
}

// Serves both an expression, at depth 0, and the entries of inline tables, at the depth of their
// table. The value's index comes back through `value`, or noValue when nothing was stored.
bool Parser::Reader::parseKeyValue(KeyRange& key, uint32_t& value, int depth) {
  if (!parseKey(key)) return false;
  if (atEnd()) return fault("expected = after a key, but the document ends there");
  if (doc_[pos_] != '=') return fault("expected character =");
  ++pos_;
  skipWhitespace();
  // Only the outermost call switches the keeping of texts off and on again; entries further in run
  // while it is off.
  if (depth > 0 || retention_ != Retention::Nothing) return parseValue(value, depth);
  // The expression's own key is kept; nothing of its value is.
  keepTexts_ = false;
  const bool parsed = parseValue(value, depth);
  keepTexts_ = true;
  return parsed;
}

uint32_t Parser::Reader::push(ValueKind kind, std::string_view text, size_t at) {
  // Under Nothing the first value pushed, the expression's own, is still stored, so its kind and
  // offset can be read. Whatever lies inside it gets noValue, which the callers pass on without
  // harm.
  if (retention_ == Retention::Nothing && !out_->Values.empty()) return noValue;
  // The value starts without a key and without links; parseInlineTable() sets the key and append()
  // the links.
  out_->Values.push_back(Value{kind, offsetOf(at), text, {}, noValue, noValue});
  return static_cast<uint32_t>(out_->Values.size() - 1);
}

// Whether an array element just parsed stays. Under InlineTables an element
// stays only when it is an inline table with entries or an array that kept
// one; it was the last value pushed, with nothing of it kept after it, so
// dropping it is taking it off the end.
bool Parser::Reader::kept(uint32_t element) const {
  if (element == noValue) return false;
  if (retention_ != Retention::InlineTables) return true;
  // In [1, {a = 1}, []] the 1 goes because of its kind and the empty array because it has no first
  // element; only the table stays. An array such as [[1]] loses its inner array too, as the 1 was
  // dropped before the inner array is judged.
  const Value& v = out_->Values[element];
  return (v.Kind == ValueKind::InlineTable || v.Kind == ValueKind::Array) && v.First != noValue;
}

// Members form a chain: the container's First leads to the first one and each Next to the one
// after. `last` is the caller's end of the chain, so that adding a member needs no walk. Without a
// stored container or element there is nothing to link.
void Parser::Reader::append(uint32_t container, uint32_t& last, uint32_t element) {
  if (container == noValue || element == noValue) return;
  if (last == noValue) {
    out_->Values[container].First = element;
  } else {
    out_->Values[last].Next = element;
  }
  last = element;
}

bool Parser::Reader::parseValue(uint32_t& value, int depth) {
  if (atEnd()) return fault("expected value, not eof");
  const size_t start = pos_;
  std::string_view text;
  switch (doc_[pos_]) {
    case '"':
      // Three quotes are looked for first, since the single form would take the first two as an
      // empty string and stop at the third.
      if (startsWith(doc_, pos_, "\"\"\"") ? !parseMultilineBasicString(text) : !parseBasicString(text)) return false;
      value = push(ValueKind::String, text, start);
      return true;
    case '\'':
      if (startsWith(doc_, pos_, "'''") ? !parseMultilineLiteralString(text) : !parseLiteralString(text)) return false;
      value = push(ValueKind::String, text, start);
      return true;
    case 't':
      // Only the prefix is tested. In "a = truex" the value ends after "true", and the caller
      // refuses the x that follows.
      if (!startsWith(doc_, pos_, "true")) return fault("expected 'true'");
      value = push(ValueKind::Boolean, doc_.substr(pos_, 4), start);
      pos_ += 4;
      return true;
    case 'f':
      if (!startsWith(doc_, pos_, "false")) return fault("expected 'false'");
      value = push(ValueKind::Boolean, doc_.substr(pos_, 5), start);
      pos_ += 5;
      return true;
    case '[': return parseArray(value, depth + 1);
    case '{': return parseInlineTable(value, depth + 1);
    default: return parseNumberOrDate(value);
  }
}

bool Parser::Reader::parseArray(uint32_t& value, int depth) {
  // Arrays and inline tables call each other through parseValue(), so this limit also bounds the
  // recursion. An expression's outermost container has depth 1.
  if (depth > maxNesting) return fault("arrays and inline tables nest deeper than " + std::to_string(maxNesting));
  // Pushed ahead of its elements, so that append() has an index to link them to.
  value = push(ValueKind::Array, {}, pos_);
  ++pos_;
  const bool keptTexts = keepTexts_;
  // Under InlineTables plain strings in an array are dropped, so copying their decoded texts would
  // be wasted; a table inside turns the keeping on again. Returns on a fault skip the restoring
  // below, which does no harm because nothing is parsed after a fault.
  if (retention_ == Retention::InlineTables) keepTexts_ = false;
  bool first = true;
  uint32_t last = noValue;
  while (!atEnd()) {
    if (!skipBlankLines()) return false;
    if (atEnd()) return fault("array is incomplete");
    // Ends an empty array, or one whose last element has no comma after it; the same test further
    // down is for a bracket after a comma. In "[1,,2]" neither applies, and the second comma fails
    // as a value.
    if (doc_[pos_] == ']') break;
    if (doc_[pos_] == ',') {
      if (first) return fault("array cannot start with comma");
      ++pos_;
      if (!skipBlankLines()) return false;
    } else if (!first) {
      return fault("array elements must be separated by commas");
    }
    // A trailing comma is allowed.
    if (!atEnd() && doc_[pos_] == ']') break;
    uint32_t element;
    if (!parseValue(element, depth)) return false;
    if (kept(element)) {
      append(value, last, element);
    } else if (element != noValue) {
      out_->Values.pop_back();
    }
    if (!skipBlankLines()) return false;
    first = false;
  }
  keepTexts_ = keptTexts;
  // Also reached when the document ends right after the opening bracket or after an element, as in
  // "a = [1"; expect() then reports the missing bracket.
  return expect(']');
}

bool Parser::Reader::parseInlineTable(uint32_t& value, int depth) {
  if (depth > maxNesting) return fault("arrays and inline tables nest deeper than " + std::to_string(maxNesting));
  value = push(ValueKind::InlineTable, {}, pos_);
  ++pos_;
  // The entries carry the keys, so they are kept wherever the table is.
  const bool keptTexts = keepTexts_;
  if (retention_ == Retention::InlineTables) keepTexts_ = true;
  bool first = true;
  uint32_t last = noValue;
  while (!atEnd()) {
    // Only blanks are skipped, so line breaks are refused between entries, though an array inside
    // the table may span lines.
    skipWhitespace();
    if (atEnd()) return fault("inline table is incomplete");
    if (doc_[pos_] == '}') break;
    // A comma has to be followed by another entry: in "{a = 1,}" the closing brace is read as the
    // start of a key and refused.
    if (!first) {
      if (!expect(',')) return false;
      skipWhitespace();
    }
    KeyRange key;
    uint32_t entry;
    if (!parseKeyValue(key, entry, depth)) return false;
    if (entry != noValue) {
      out_->Values[entry].Key = key;
      append(value, last, entry);
    } else {
      // Takes off the parts of a key whose value was not stored. In "a = {b.c = 1}" under Nothing,
      // Parts grows to a, b, c and shrinks back to a, so it does not grow with the size of the
      // table.
      out_->Parts.resize(key.Begin);
      out_->PartOffsets.resize(key.Begin);
    }
    first = false;
  }
  keepTexts_ = keptTexts;
  return expect('}');
}

// The place for every value that no other first character claims, so arbitrary text comes here as
// well and fails in scanNumber(). The caller has made sure that at least one character is left.
bool Parser::Reader::parseNumberOrDate(uint32_t& value) {
  const std::string_view rest = doc_.substr(pos_);
  switch (rest[0]) {
    case 'i':
      if (!rest.starts_with("inf")) return fault("expected 'inf'");
      value = push(ValueKind::Float, rest.substr(0, 3), pos_);
      pos_ += 3;
      return true;
    case 'n':
      if (!rest.starts_with("nan")) return fault("expected 'nan'");
      value = push(ValueKind::Float, rest.substr(0, 3), pos_);
      pos_ += 3;
      return true;
    case '+':
    case '-': return scanNumber(value);
  }
  // A date shows itself by "-" after four digits, a time by ":" after two.
  if (rest.size() >= 3) {
    // Five characters are enough to decide: "07:32" shows its colon at index 2 and "1979-05-27"
    // its dash at index 4. In "12-3" the dash comes too early, and the text is scanned as a
    // number.
    const size_t n = std::min<size_t>(rest.size(), 5);
    for (size_t i = 0; i < n; ++i) {
      const char c = rest[i];
      if (isDigit(c)) continue;
      if ((i == 2 && c == ':') || (i == 4 && c == '-')) return scanDateTime(value);
      break;
    }
  }
  return scanNumber(value);
}

bool Parser::Reader::scanNumber(uint32_t& value) {
  const std::string_view rest = doc_.substr(pos_);
  size_t i = 0;
  // A number that begins with 0 takes the digits of its base after a base
  // prefix, and ends after that 0 when a digit follows it. Any other goes on
  // as every number does, and validation judges it.
  if (rest.size() >= 2 && rest[0] == '0') {
    bool (*allowed)(char) = nullptr;
    switch (rest[1]) {
      case 'x': allowed = [](char c) { return isHexDigit(c) || c == '_'; }; break;
      case 'o': allowed = [](char c) { return (c >= '0' && c <= '7') || c == '_'; }; break;
      case 'b': allowed = [](char c) { return c == '0' || c == '1' || c == '_'; }; break;
    }
    // "012" yields the integer 0 and leaves the position on the 1, which the caller refuses.
    // "0x1F" is taken whole, and a bare "0x" is passed on without digits.
    if (allowed || isDigit(rest[1])) {
      i = 1;
      if (allowed) {
        i = 2;
        while (i < rest.size() && allowed(rest[i])) ++i;
      }
      value = push(ValueKind::Integer, rest.substr(0, i), pos_);
      pos_ += i;
      return true;
    }
  }

  // A signed number starts here whatever follows the sign, so base prefixes are not known after
  // one: "+0x1" ends before the x.
  bool isFloat = false;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    // Signs and underscores are taken wherever they stand, as "1e-5" and "1_000" need them; the
    // scan only finds where the number ends.
    if (isDigit(c) || c == '+' || c == '-' || c == '_') continue;
    if (c == '.' || c == 'e' || c == 'E') {
      isFloat = true;
      continue;
    }
    if (c == 'i' || c == 'n') {
      if (!startsWith(rest, i, c == 'i' ? "inf" : "nan"))
        return faultAt(pos_ + i, std::string("unexpected character '") + c + "' while scanning for a number");
      // The token includes what came before the word, so "-inf" is stored with its sign.
      value = push(ValueKind::Float, rest.substr(0, i + 3), pos_);
      pos_ += i + 3;
      return true;
    }
    break;
  }
  // Nothing was taken, so the first character cannot belong to a number. An unquoted word such as
  // x in "a = x" is reported here.
  if (i == 0) return fault("incomplete number");
  value = push(isFloat ? ValueKind::Float : ValueKind::Integer, rest.substr(0, i), pos_);
  pos_ += i;
  return true;
}

// Takes the characters that dates and times may hold, and one blank between
// date and time when a digit follows it.
bool Parser::Reader::scanDateTime(uint32_t& value) {
  const std::string_view rest = doc_.substr(pos_);
  bool hasDate = false, hasTime = false, hasOffset = false, seenSpace = false;
  size_t i = 0;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isDigit(c)) continue;
    // The dashes of a date stand at 4 and 7. In "1979-05-27T07:32:00-08:00" the one at 19 is past
    // them and marks an offset.
    if (c == '-') {
      hasDate = true;
      // A "-" past the date begins an offset.
      if (i >= 8) hasOffset = true;
      continue;
    }
    if (c == 'T' || c == 't' || c == ':' || c == '.') {
      hasTime = true;
      continue;
    }
    if (c == '+') {
      hasOffset = true;
      continue;
    }
    if (c == 'Z' || c == 'z') {
      hasOffset = true;
      ++i;
      break;
    }
    // "1979-05-27 07:32" goes on over the blank, while in "1979-05-27 # note" the blank ends the
    // date, as no digit follows it.
    if (c == ' ' && !seenSpace && i + 1 < rest.size() && isDigit(rest[i + 1])) {
      seenSpace = true;
      hasTime = true;
      continue;
    }
    break;
  }
  // The kind follows from the marks seen, not from a check of the fields. An offset counts only
  // when both date and time are there.
  ValueKind kind = ValueKind::LocalDate;
  if (hasTime) {
    if (!hasDate) {
      kind = ValueKind::LocalTime;
    } else {
      kind = hasOffset ? ValueKind::OffsetDateTime : ValueKind::LocalDateTime;
    }
  }
  value = push(kind, rest.substr(0, i), pos_);
  pos_ += i;
  return true;
}

bool Parser::Reader::parseLiteralString(std::string_view& text) {
  size_t i = pos_ + 1;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '\'') {
      // Nothing is unescaped in a literal string, so the text is a plain view of what lies between
      // the quotes, and '' gives an empty one.
      text = doc_.substr(pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      return true;
    }
    if (c == '\n' || c == '\r') return faultAt(i, "literal strings cannot have new lines");
    const size_t n = allowedCharLength(doc_.substr(i));
    if (n == 0) return faultAt(i, "invalid character");
    i += n;
  }
  return faultAt(i, "unterminated literal string");
}

bool Parser::Reader::parseMultilineLiteralString(std::string_view& text) {
  size_t i = pos_ + 3;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '\'' && startsWith(doc_, i, "'''")) {
      // Up to two more apostrophes belong to the text.
      i += 3;
      for (int extra = 0; extra < 2 && i < doc_.size() && doc_[i] == '\''; ++extra) ++i;
      if (i < doc_.size() && doc_[i] == '\'') return faultAt(i, "''' not allowed in multiline literal string");
      // A line break right after the opening quotes is left out of the text. Reading at `start`
      // and one past it stays within the document, because the three closing quotes lie at or
      // after `start`.
      size_t start = pos_ + 3;
      if (doc_[start] == '\n') {
        ++start;
      } else if (doc_[start] == '\r' && doc_[start + 1] == '\n') {
        start += 2;
      }
      // The last three apostrophes close the string and any before them are text: with five at the
      // end, two stay.
      text = doc_.substr(start, i - 3 - start);
      pos_ = i;
      return true;
    }
    if (c == '\r') {
      if (i + 1 >= doc_.size() || doc_[i + 1] != '\n') return faultAt(i, "need a \\n after \\r");
      i += 2;
      continue;
    }
    if (c == '\n') {
      ++i;
      continue;
    }
    const size_t n = allowedCharLength(doc_.substr(i));
    if (n == 0) return faultAt(i, "invalid character");
    i += n;
  }
  return faultAt(i, "multiline literal string not terminated by '''");
}

// Basic strings are first delimited, then checked and unescaped, so that a
// missing closing quote is reported before any fault inside.
bool Parser::Reader::parseBasicString(std::string_view& text) {
  bool escaped = false;
  size_t i = pos_ + 1;
  for (; i < doc_.size(); ++i) {
    const char c = doc_[i];
    if (c == '"') break;
    if (c == '\n' || c == '\r') return faultAt(i, "basic strings cannot have new lines");
    if (c == '\\') {
      if (i + 1 >= doc_.size()) return faultAt(doc_.size(), "basic string not terminated by \"");
      escaped = true;
      ++i;
    }
  }
  if (i >= doc_.size()) return faultAt(doc_.size(), "basic string not terminated by \"");
  const size_t bodyStart = pos_ + 1;
  const std::string_view body = doc_.substr(bodyStart, i - bodyStart);
  pos_ = i + 1;
  // Without escapes the text can stay a view of the document, and only its characters need
  // checking.
  if (!escaped) {
    for (size_t j = 0; j < body.size();) {
      const size_t n = allowedCharLength(body.substr(j));
      if (n == 0) return faultAt(bodyStart + j, "invalid UTF-8");
      j += n;
    }
    text = body;
    return true;
  }
  return decodeEscapes(body, bodyStart, pos_, false, text);
}

bool Parser::Reader::parseMultilineBasicString(std::string_view& text) {
  bool escaped = false;
  size_t i = pos_ + 3;
  // 0 stands for no closing quotes found; a real end is at least 6, past both sets of quotes.
  size_t tokenEnd = 0;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '"' && startsWith(doc_, i, "\"\"\"")) {
      // Up to two more quotes belong to the text.
      i += 3;
      for (int extra = 0; extra < 2 && i < doc_.size() && doc_[i] == '"'; ++extra) ++i;
      if (i < doc_.size() && doc_[i] == '"') return faultAt(i, "\"\"\" not allowed in multiline basic string");
      tokenEnd = i;
      break;
    }
    if (c == '\\') {
      if (i + 1 >= doc_.size()) break;
      escaped = true;
      // The pair is skipped unseen, even when its second half is a quote or a line break;
      // decodeEscapes() judges it later.
      i += 2;
      continue;
    }
    if (c == '\r' && (i + 1 >= doc_.size() || doc_[i + 1] != '\n')) return faultAt(i, "need a \\n after \\r");
    ++i;
  }
  if (tokenEnd == 0) return faultAt(doc_.size(), "multiline basic string not terminated by \"\"\"");

  // A line break right after the opening quotes is not part of the text.
  size_t start = pos_ + 3;
  if (doc_[start] == '\n') {
    ++start;
  } else if (doc_[start] == '\r' && doc_[start + 1] == '\n') {
    start += 2;
  }
  const std::string_view body = doc_.substr(start, tokenEnd - 3 - start);
  pos_ = tokenEnd;
  if (!escaped) {
    for (size_t j = 0; j < body.size();) {
      // The scan above has found each \r here to be followed by \n. Line breaks stay in the text
      // as they were written.
      if (body[j] == '\n' || body[j] == '\r') {
        ++j;
        continue;
      }
      const size_t n = allowedCharLength(body.substr(j));
      if (n == 0) return faultAt(start + j, "invalid UTF-8");
      j += n;
    }
    text = body;
    return true;
  }
  return decodeEscapes(body, start, tokenEnd, true, text);
}

// `body` starts at document offset `bodyStart`; the string's token (closing
// quotes included) ends at `tokenEnd`.
bool Parser::Reader::decodeEscapes(std::string_view body, size_t bodyStart, size_t tokenEnd, bool multiline,
                                   std::string_view& text) {
  // One buffer serves all strings with escapes, so that each decoding starts from the memory of
  // the last.
  scratch_.clear();
  size_t j = 0;
  while (j < body.size()) {
    const char c = body[j];
    if (c != '\\') {
      if (multiline && (c == '\n' || c == '\r')) {
        scratch_ += c;
        ++j;
        continue;
      }
      const size_t n = allowedCharLength(body.substr(j));
      if (n == 0) return faultAt(bodyStart + j, "invalid character " + uPlusForm(static_cast<unsigned char>(c)));
      scratch_.append(body.substr(j, n));
      j += n;
      continue;
    }
    if (multiline) {
      // A backslash that ends its line removes the line break and all the
      // blanks and line breaks after it.
      size_t k = j + 1;
      while (k < body.size() && (body[k] == ' ' || body[k] == '\t')) ++k;
      // Blanks may stand between the backslash and the line break, but a break must follow: a
      // backslash, two blanks, a break and an indented b join to just b. Without a break the blank
      // after the backslash is refused below as an escape.
      if (k < body.size() && (body[k] == '\n' || (body[k] == '\r' && k + 1 < body.size() && body[k + 1] == '\n'))) {
        while (k < body.size() && (body[k] == ' ' || body[k] == '\t' || body[k] == '\n' || body[k] == '\r')) ++k;
        j = k;
        continue;
      }
    }
    // There is a character after the backslash, because both scans step over escapes in pairs and
    // so cannot end the body on half of one.
    const char e = body[j + 1];
    switch (e) {
      case '"':
      case '\\': scratch_ += e; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'e': scratch_ += '\x1B'; break;
      case 'u':
      case 'U': {
        const int length = e == 'u' ? 4 : 8;
        if (!decodeHexEscape(bodyStart + j, tokenEnd, length)) return false;
        j += 2 + length;
        continue;
      }
      default:
        return faultAt(bodyStart + j + 1, "invalid escaped character " + uPlusForm(static_cast<unsigned char>(e)));
    }
    j += 2;
  }
  // A text that is not kept remains a view of scratch_, which holds only until the next string
  // with escapes is decoded.
  text = keepTexts_ ? arena_.store(scratch_) : std::string_view(scratch_);
  return true;
}

// `escape` is the offset of the backslash. The digits are counted up to the
// end of the string's token, so a short escape just before the closing quote
// counts that quote as well.
bool Parser::Reader::decodeHexEscape(size_t escape, size_t tokenEnd, int length) {
  const size_t digitsStart = escape + 2;
  const size_t available = std::min<size_t>(length, tokenEnd - digitsStart);
  // "character" in the singular is exact on purpose: users and scripts match on the text.
  if (available < static_cast<size_t>(length))
    return faultAt(escape,
                   "unicode point needs " + std::to_string(length) + " character, not " + std::to_string(available));
  // Eight hex digits are exactly 32 bits, so the sum cannot overflow before the range is tested.
  uint32_t cp = 0;
  for (int k = 0; k < length; ++k) {
    const int d = hexDigitValue(doc_[digitsStart + k]);
    if (d < 0) return faultAt(digitsStart + k, "non-hex character");
    cp = cp * 16 + static_cast<uint32_t>(d);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
    return faultAt(escape, "escape sequence is invalid Unicode code point");
  utf8::append(scratch_, cp);
  return true;
}

}  // namespace toml
