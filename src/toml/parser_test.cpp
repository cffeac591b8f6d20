/*
 * Drives toml::Parser from outside through next(), which fills an Expression and returns true,
 * false at the end of the document, or a fault. Tables of short documents are paired with an
 * expected message, place, kind or text, and a loop in each table-driven test reads every row with
 * a fresh parser. Two helpers carry the loop over next(): one stops at the first fault and returns
 * its message, the other collects the expressions for tests that look inside them. Those
 * expressions hold views, so the tests keep the parser and its document alive while they compare.
 */
#include "toml/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::literals;

namespace {

// Reads every expression; returns the first fault's text, or "" when the
// whole document parses.
std::string firstFault(std::string_view document) {
  toml::Parser parser(document);
  // One Expression serves for the whole document: next() fills it again on each call, and nothing
  // here looks at its content.
  toml::Expression e;
  for (;;) {
    auto more = parser.next(e);
    // The result has to be tested for a fault before it is dereferenced, as *more has no value to
    // give when more holds an error.
    if (!more) return more.error().Cause.message();
    // False means that the document ended without a fault. The empty string can stand for that
    // because each expected fault has a message of its own.
    if (!*more) return "";
  }
}

// Both members are views made from literals. A document that contains a zero byte needs the sv
// suffix, since the conversion from a plain literal stops at the first zero and would cut the
// document short.
struct FaultCase {
  std::string_view Document;
  // Compared in full, prefix included. A byte above 0x7F is expected as the character with that
  // code, in UTF-8: the byte 0xC3 appears as U+00C3, which is written \xC3\x83.
  std::string_view Message;
};

const FaultCase syntaxFaults[] = {
    // keys and "="
    {"a b = 1", "toml: expected character ="},
    {"ssid\t: 1", "toml: expected character ="},
    {"a", "toml: expected = after a key, but the document ends there"},
    {"a.b  ", "toml: expected = after a key, but the document ends there"},
    {"a =", "toml: expected value, not eof"},
    {"a = \t", "toml: expected value, not eof"},
    {"= 1", "toml: invalid character at start of key: ="},
    {"[]", "toml: invalid character at start of key: ]"},
    {"[ ]", "toml: invalid character at start of key: ]"},
    {"a = {\n}", "toml: invalid character at start of key: \n"},
    {"a = {b = 1,\nc = 2}", "toml: invalid character at start of key: \n"},
    {"a = {b = 1,}", "toml: invalid character at start of key: }"},
    {"\xEF\xBB\xBFssid = 'x'", "toml: invalid character at start of key: \xC3\xAF"},
    {"\xFF\xFE[\0w\0"sv, "toml: invalid character at start of key: \xC3\xBF"},
    {"\xC3\xA9 = 1", "toml: invalid character at start of key: \xC3\x83"},
    {"[", "toml: expected key but found none"},
    {"[ ", "toml: expected key but found none"},
    {"a.", "toml: expected key but found none"},
    {"[a. ", "toml: expected key but found none"},
    {"a = {b = 1,", "toml: expected key but found none"},
    {"a = {b = 1, ", "toml: expected key but found none"},
    // headers
    {"[a\n", "toml: expected character ]"},
    {"[a b]", "toml: expected character ]"},
    {"[[a]\n", "toml: expected character ]"},
    {"[[a] ]", "toml: expected character ]"},
    {"[a", "toml: expected character ] but the document ended here"},
    {"[a ", "toml: expected character ] but the document ended here"},
    {"[[a]", "toml: expected character ] but the document ended here"},
    // after an expression
    {"a = 1 b = 2", "toml: expected newline but got U+0062 'b'"},
    {"a = es", "toml: expected newline but got U+0073 's'"},
    {"a = 0123", "toml: expected newline but got U+0031 '1'"},
    {"a = 01", "toml: expected newline but got U+0031 '1'"},
    {"a = 0o8", "toml: expected newline but got U+0038 '8'"},
    {"a = 0b102", "toml: expected newline but got U+0032 '2'"},
    {"a = 'x' 'y'", "toml: expected newline but got U+0027 '''"},
    {"[a] x = 1", "toml: expected newline but got U+0078 'x'"},
    {"[[a]] [b]", "toml: expected newline but got U+005B '['"},
    {"a = 1 \x01", "toml: expected newline but got U+0001"},
    {"a = 1 \xC3\xA9", "toml: expected newline but got U+00C3 '\xC3\x83'"},
    {"a = true\xC2\xA0", "toml: expected newline but got U+00C2 '\xC3\x82'"},
    {"a = {}}", "toml: expected newline but got U+007D '}'"},
    // values that begin with no value's character
    {"a =\nb = 1", "toml: incomplete number"},
    {"a = ca", "toml: incomplete number"},
    {"a = wpa2", "toml: incomplete number"},
    {"a = oauth_password", "toml: incomplete number"},
    {"a = ]", "toml: incomplete number"},
    {"a = [1,,2]", "toml: incomplete number"},
    {"a = tru", "toml: expected 'true'"},
    {"a = token", "toml: expected 'true'"},
    {"a = fals", "toml: expected 'false'"},
    {"a = in", "toml: expected 'inf'"},
    {"a = none", "toml: expected 'nan'"},
    {"a = en", "toml: unexpected character 'n' while scanning for a number"},
    {"a = 1in", "toml: unexpected character 'i' while scanning for a number"},
    {"a = -info", "toml: expected newline but got U+006F 'o'"},
    // arrays
    {"a = [", "toml: expected character ] but the document ended here"},
    {"a = [1", "toml: expected character ] but the document ended here"},
    {"a = [1 \n", "toml: expected character ] but the document ended here"},
    {"a = [[1]", "toml: expected character ] but the document ended here"},
    {"a = [ ", "toml: array is incomplete"},
    {"a = [\n# note\n", "toml: array is incomplete"},
    {"a = [1,", "toml: expected value, not eof"},
    {"a = [1,\n ", "toml: expected value, not eof"},
    {"a = [1 2]", "toml: array elements must be separated by commas"},
    {"a = [1\n2]", "toml: array elements must be separated by commas"},
    {"a = [,1]", "toml: array cannot start with comma"},
    {"a = [ , ]", "toml: array cannot start with comma"},
    // inline tables
    {"a = {", "toml: expected character } but the document ended here"},
    {"a = {b = 1", "toml: expected character } but the document ended here"},
    {"a = { ", "toml: inline table is incomplete"},
    {"a = {b = 1 ", "toml: inline table is incomplete"},
    {"a = {b = 1 c = 2}", "toml: expected character ,"},
    {"a = {b = 1\n}", "toml: expected character ,"},
    // strings
    {"a = \"x\nb = 1", "toml: basic strings cannot have new lines"},
    {"a = \"x\r\n", "toml: basic strings cannot have new lines"},
    {"a = 'x\nb = 1", "toml: literal strings cannot have new lines"},
    {"a = \"x", "toml: basic string not terminated by \""},
    {"a = \"x\\", "toml: basic string not terminated by \""},
    {"a = \"x\\\"", "toml: basic string not terminated by \""},
    {"a = 'x", "toml: unterminated literal string"},
    {"a = \"\"\"x\n", "toml: multiline basic string not terminated by \"\"\""},
    {"a = \"\"\"x\\", "toml: multiline basic string not terminated by \"\"\""},
    {"a = '''x\n''", "toml: multiline literal string not terminated by '''"},
    {"a = \"C:\\data\"", "toml: invalid escaped character U+0064 'd'"},
    {"a = \"\\ \"", "toml: invalid escaped character U+0020 ' '"},
    {"a = \"x\\\ny\"", "toml: invalid escaped character U+000A"},
    {"a = \"\"\"\\x\"\"\"", "toml: invalid escaped character U+0078 'x'"},
    {"a = \"\\u12G4\"", "toml: non-hex character"},
    {"a = \"\\u123\"", "toml: non-hex character"},
    {"a = \"\\u12\"", "toml: unicode point needs 4 character, not 3"},
    {"a = \"\\u\"", "toml: unicode point needs 4 character, not 1"},
    {"a = \"\\U1234567\"", "toml: non-hex character"},
    {"a = \"\\U12345\"", "toml: unicode point needs 8 character, not 6"},
    {"a = \"\"\"\\u12\"\"\"", "toml: non-hex character"},
    {"a = \"\\uD800\"", "toml: escape sequence is invalid Unicode code point"},
    {"a = \"\\uDFFF\"", "toml: escape sequence is invalid Unicode code point"},
    {"a = \"\\U00110000\"", "toml: escape sequence is invalid Unicode code point"},
    {"a = \"x\x01\"", "toml: invalid UTF-8"},
    {"a = \"x\x7F\"", "toml: invalid UTF-8"},
    {"a = \"x\xC3\"", "toml: invalid UTF-8"},
    {"a = \"\xED\xA0\x80\"", "toml: invalid UTF-8"},
    {"a = \"\"\"x\x0Cy\"\"\"", "toml: invalid UTF-8"},
    {"a = \"\\tx\x01\"", "toml: invalid character U+0001"},
    {"a = \"\\t\xC3(\"", "toml: invalid character U+00C3 '\xC3\x83'"},
    {"a = \"\\t\x80\"", "toml: invalid character U+0080"},
    {"a = \"\"\"\\t\x1F\"\"\"", "toml: invalid character U+001F"},
    {"a = '\x7F'", "toml: invalid character"},
    {"a = '\0'"sv, "toml: invalid character"},
    {"a = 'x\xFF'", "toml: invalid character"},
    {"a = '''\x0B'''", "toml: invalid character"},
    {"'\x01' = 1", "toml: invalid character"},
    // comments
    {"# a \x01", "toml: invalid character in comment"},
    {"# a\rb", "toml: invalid character in comment"},
    {"a = 1 # \x7F", "toml: invalid character in comment"},
    {"a = [ # \xC3\n]", "toml: invalid character in comment"},
    {"# \xEF\xBB", "toml: invalid character in comment"},
    // line ends
    {"a = 1\rb = 2", "toml: windows new line should be \\r\\n"},
    {"\r", "toml: windows new line expected"},
    {"a = 1\r", "toml: windows new line expected"},
    {"a = [\r1]", "toml: windows new line should be \\r\\n"},
    {"a = \"\"\"x\ry\"\"\"", "toml: need a \\n after \\r"},
    {"a = '''x\ry'''", "toml: need a \\n after \\r"},
    {"a = '''x\r", "toml: need a \\n after \\r"},
    {"a = \"\"\"x\r", "toml: need a \\n after \\r"},
    {"a = '''x''''''", "toml: ''' not allowed in multiline literal string"},
    {"a = \"\"\"x\"\"\"\"\"\"", "toml: \"\"\" not allowed in multiline basic string"},
};

TEST(TomlParser, ReportsTheFirstSyntaxFault) {
  for (const auto& c : syntaxFaults) {
    // Many documents hold control characters or broken UTF-8. Printing them as a std::string shows
    // such bytes as escapes, so the trace names the failing row legibly.
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    // EXPECT rather than ASSERT, so that one wrong message does not hide the rows after it.
    EXPECT_EQ(firstFault(c.Document), c.Message);
  }
}

// Builds a document whose value nests to exactly the given depth, with the innermost container
// left empty. Depth 2 gives "a = [[]]" for brackets and "a = {b = {}}" for braces.
std::string nested(char open, char close, int depth) {
  std::string s = "a = ";
  // An inline table can hold another one only as the value of a key, so from the second brace on
  // each opening brings its own "b = ". Arrays need no such addition.
  for (int i = 0; i < depth; ++i) s += open == '{' && i > 0 ? "b = {" : std::string(1, open);
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// Where each fault is found, told by the rest of the document from there.
struct FaultPlace {
  std::string_view Document;
  // The tail of Document that starts at the fault's offset; empty when the fault is at the very
  // end. Tails of one document differ in length, so equal tails mean equal offsets, and a row can
  // be read without counting bytes.
  std::string_view Rest;
};

const FaultPlace faultPlaces[] = {
    // where a token was due
    {"a b = 1", "b = 1"},
    {"a = 1\n= 1", "= 1"},
    {"\xEF\xBB\xBF"
     "a = 1",
     "\xEF\xBB\xBF"
     "a = 1"},
    {"[a\n", "\n"},
    {"[a", ""},
    {"a = 1 b = 2", "b = 2"},
    {"a = 0123", "123"},
    {"a = 0o78", "8"},
    {"a = 0b102", "2"},
    {"a = [1 2]", "2]"},
    {"a = [,1]", ",1]"},
    {"a = [1,", ""},
    {"a = {b = 1 c = 2}", "c = 2}"},
    // values: where they begin, or the character that no value may hold
    {"a = wpa2", "wpa2"},
    {"a = token", "token"},
    {"a = en", "n"},
    {"a = 12in", "in"},
    // inside strings: the character at fault
    {"a = 'x\nb = 1", "\nb = 1"},
    {"a = \"x\r\n", "\r\n"},
    {"a = \"x", ""},
    {"a = \"\"\"x\n", ""},
    {"a = \"C:\\data\"", "data\""},
    {"a = \"x\x01\"", "\x01\""},
    {"a = \"\\tx\x01\"", "\x01\""},
    {"a = \"\"\"\\t\x1F\"\"\"", "\x1F\"\"\""},
    {"a = '''x\x0By'''", "\x0By'''"},
    {"a = '''x''''''", "'"},
    {"a = \"\"\"x\ry\"\"\"", "\ry\"\"\""},
    // \u escapes: the backslash, or the digit that is none
    {"a = \"\\u12\"", "\\u12\""},
    {"a = \"\\uD800\"", "\\uD800\""},
    {"a = \"\\u12G4\"", "G4\""},
    // comments and line ends
    {"a = 1 # \x7F", "\x7F"},
    {"# a\rb", "\rb"},
    {"a = 1\rb = 2", "\rb = 2"},
    {"a = 1\r", "\r"},
};

TEST(TomlParser, TellsWhereItFoundTheFault) {
  for (const auto& c : faultPlaces) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    toml::Parser parser(c.Document);
    toml::Expression e;
    // Declared outside the loop because the checks below need the result that ended it.
    toml::Result<bool> more;
    // Passes over the expressions that precede the fault. The loop ends on a fault or on the end
    // of the document, and the assertion after it tells the two apart.
    while ((more = parser.next(e)) && *more) {
    }
    // Must be an ASSERT: the next lines call error(), which is valid only if there is a fault.
    ASSERT_FALSE(more);
    // An offset equal to the document's size gives an empty tail, as the rows with an empty Rest
    // expect; a greater one would make substr throw.
    EXPECT_EQ(testing::PrintToString(std::string(c.Document.substr(more.error().Offset))),
              testing::PrintToString(std::string(c.Rest)));
    // A consumer that reads on gets the same fault, in the same place.
    auto again = parser.next(e);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Cause.message(), more.error().Cause.message());
    EXPECT_EQ(again.error().Offset, more.error().Offset);
  }
}

TEST(TomlParser, BoundsTheNestingOfArraysAndInlineTables) {
  // The bound is inclusive: maxNesting levels are accepted, and the cases below show that one more
  // is refused. Arrays and inline tables are both tried, since each has its own parsing method
  // that has to pass the depth on.
  EXPECT_EQ(firstFault(nested('[', ']', toml::maxNesting)), "");
  EXPECT_EQ(firstFault(nested('{', '}', toml::maxNesting)), "");
  // The number is written out here, so this text does not follow a change of toml::maxNesting and
  // has to be edited along with it.
  const std::string tooDeep = "toml: arrays and inline tables nest deeper than 128";
  EXPECT_EQ(firstFault(nested('[', ']', toml::maxNesting + 1)), tooDeep);
  EXPECT_EQ(firstFault(nested('{', '}', toml::maxNesting + 1)), tooDeep);
  // Far beyond the bound: refused without running out of stack.
  EXPECT_EQ(firstFault("a = " + std::string(1'000'000, '[')), tooDeep);
}

// Checked only for the absence of a fault; the values read are not compared. Several rows are the
// accepted neighbours of rows in the fault table: a trailing comma is allowed in an array but not
// in an inline table, and a raw tab may stand in a basic string though other control characters
// may not.
const std::string_view wellFormed[] = {
    "",
    "\n\n# only a comment\n",
    "a = 1\r\nb = 2\r\n",
    "a = 1 # note\n[t] # note\n[[u]]\t\n",
    "a = [\n  1, # one\n  2,\n]\n",
    "a = [1, [2, 'x'], {b = 1}]",
    "a = {b = 1, c.d = 'e', f = {g = [1]}}",
    "a = \"\\u00e9\\U0001F600\\b\\t\\n\\f\\r\\\"\\\\\\e\"",
    "a = \"tab\there\"",
    "a = '''\nline\r\nline'''",
    "a = \"\"\"\nx \\\n   \n   y\"\"\"",
    "\"a b\".'c' = 1",
    "a = 0\nb = 0.5\nc = 0e1\nd = 0x1F\ne = 0o17\nf = 0b11\ng = -0",
    "a = +inf\nb = -nan\nc = 1979-05-27T07:32:00Z\nd = 07:32:00\ne = 1979-05-27 07:32:00",
};

TEST(TomlParser, ReadsWellFormedDocuments) {
  for (const auto document : wellFormed) {
    SCOPED_TRACE(testing::PrintToString(std::string(document)));
    EXPECT_EQ(firstFault(document), "");
  }
}

// The expressions hold views of the parser's texts: it outlives them.
std::vector<toml::Expression> parseAll(toml::Parser& parser) {
  std::vector<toml::Expression> all;
  toml::Expression e;
  for (;;) {
    auto more = parser.next(e);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // good result. ASSERT cannot be used here, because it returns without a value and this
    // function has one to return.
    EXPECT_TRUE(more) << more.error().Cause.message();
    // After a fault the expressions read so far are still returned, which is why callers assert
    // the size before they index.
    if (!more || !*more) return all;
    // The next call overwrites e, so a copy is kept. The copy's texts are still views into the
    // document or the parser.
    all.push_back(e);
  }
}

// Copies the views into strings so that a key can be compared with a plain list. The vector's
// range constructor does the conversion, which std::string does not offer implicitly from a view.
std::vector<std::string> parts(std::span<const std::string_view> key) { return {key.begin(), key.end()}; }

TEST(TomlParser, GivesKeyPartsUnquotedAndUnescaped) {
  toml::Parser parser("a . \"b.c\" .'d\\e' = 1\n[ x.\"\\u0079\" ]\n[[ 'z' ]]\n");
  auto all = parseAll(parser);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Kind, toml::ExpressionKind::KeyValue);
  // The dot inside the quotes does not split the key, so there are three parts and not four. The
  // last one is a literal string, where a backslash is an ordinary character, so d\e stays as
  // written.
  EXPECT_EQ(parts(all[0].key()), (std::vector<std::string>{"a", "b.c", "d\\e"}));
  EXPECT_EQ(all[1].Kind, toml::ExpressionKind::Table);
  EXPECT_EQ(parts(all[1].key()), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(all[2].Kind, toml::ExpressionKind::ArrayTable);
  EXPECT_EQ(parts(all[2].key()), (std::vector<std::string>{"z"}));
}

struct ValueCase {
  std::string_view Document;
  toml::ValueKind Kind;
  // For a string, the content without quotes and with escapes resolved; for other kinds, the
  // document's own spelling, so that 12_345 keeps its underscore.
  std::string_view Text;
};

// The kind follows from the shape of the text, not from a check of its value: 1979-13-45 is a
// LocalDate and 1.2.3 a Float. Quotes next to a closing delimiter belong to the text, so five
// quotes after x give x"". A backslash at a line's end, even with blanks after it, removes
// everything up to the next visible character, which turns the three-line row into "a bc"; a line
// end without a backslash stays, \r\n included. A space after a date joins it to a time only if
// one follows, so "# a date" is left out.
const ValueCase values[] = {
    {"a = 'C:\\data'", toml::ValueKind::String, "C:\\data"},
    {"a = \"\\e[0m\\u00E9\"", toml::ValueKind::String, "\x1B[0m\xC3\xA9"},
    {"a = '''\nx'''", toml::ValueKind::String, "x"},
    {"a = '''\r\nx''''", toml::ValueKind::String, "x'"},
    {"a = \"\"\"x\"\"\"\"\"", toml::ValueKind::String, "x\"\""},
    {"a = \"\"\"\na \\\n\n  b\\\t\r\n c\"\"\"", toml::ValueKind::String, "a bc"},
    {"a = \"\"\"a\r\nb\"\"\"", toml::ValueKind::String, "a\r\nb"},
    {"a = true", toml::ValueKind::Boolean, "true"},
    {"a = false", toml::ValueKind::Boolean, "false"},
    {"a = 12_345", toml::ValueKind::Integer, "12_345"},
    {"a = -17", toml::ValueKind::Integer, "-17"},
    {"a = 0", toml::ValueKind::Integer, "0"},
    {"a = 0xDEAD_beef", toml::ValueKind::Integer, "0xDEAD_beef"},
    // after a 0, only a digit ends the number
    {"a = 0_1", toml::ValueKind::Integer, "0_1"},
    {"a = 0__", toml::ValueKind::Integer, "0__"},
    {"a = 0-1", toml::ValueKind::Integer, "0-1"},
    {"a = 0inf", toml::ValueKind::Float, "0inf"},
    {"a = 1-2", toml::ValueKind::Integer, "1-2"},
    {"a = 1e5", toml::ValueKind::Float, "1e5"},
    {"a = 0.5", toml::ValueKind::Float, "0.5"},
    {"a = 1.2.3", toml::ValueKind::Float, "1.2.3"},
    {"a = -inf", toml::ValueKind::Float, "-inf"},
    {"a = nan", toml::ValueKind::Float, "nan"},
    {"a = 1inf", toml::ValueKind::Float, "1inf"},
    {"a = 1979-05-27", toml::ValueKind::LocalDate, "1979-05-27"},
    {"a = 1979-13-45", toml::ValueKind::LocalDate, "1979-13-45"},
    {"a = 07:32:00.999", toml::ValueKind::LocalTime, "07:32:00.999"},
    {"a = 1979-05-27T07:32:00", toml::ValueKind::LocalDateTime, "1979-05-27T07:32:00"},
    {"a = 1979-05-27 07:32:00", toml::ValueKind::LocalDateTime, "1979-05-27 07:32:00"},
    {"a = 1979-05-27T07:32:00Z", toml::ValueKind::OffsetDateTime, "1979-05-27T07:32:00Z"},
    {"a = 1979-05-27t07:32:00-07:00", toml::ValueKind::OffsetDateTime, "1979-05-27t07:32:00-07:00"},
    {"a = 1979-05-27 # a date", toml::ValueKind::LocalDate, "1979-05-27"},
};

TEST(TomlParser, DelimitsValuesAndGivesTheirText) {
  for (const auto& c : values) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    toml::Parser parser(c.Document);
    auto all = parseAll(parser);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].value().Kind, c.Kind);
    EXPECT_EQ(all[0].value().Text, c.Text);
  }
}

TEST(TomlParser, ChainsElementsAndEntries) {
  // Three elements, the second a table with two entries, so that the walk has siblings to follow
  // on two levels and an empty container inside.
  toml::Parser parser("a = [1, {b.c = 'x', d = []}, 'y']");
  auto all = parseAll(parser);
  ASSERT_EQ(all.size(), 1u);
  const toml::Expression& e = all[0];
  const toml::Value& array = e.value();
  ASSERT_EQ(array.Kind, toml::ValueKind::Array);
  const toml::Value* first = e.first(array);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Text, "1");
  // next() goes to the sibling in the same container, while first() goes one level down.
  const toml::Value* table = e.next(*first);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->Kind, toml::ValueKind::InlineTable);
  const toml::Value* entry = e.first(*table);
  ASSERT_NE(entry, nullptr);
  // An entry of an inline table is a Value that carries its own key as a range; the expression
  // that holds the parts is needed to resolve it.
  EXPECT_EQ(parts(e.keyOf(entry->Key)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(entry->Text, "x");
  const toml::Value* empty = e.next(*entry);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(parts(e.keyOf(empty->Key)), (std::vector<std::string>{"d"}));
  // An empty container has no first element, which is told by a null pointer and not by an element
  // without content.
  EXPECT_EQ(e.first(*empty), nullptr);
  // The chain of entries ends with its table and does not run on into the array around it.
  EXPECT_EQ(e.next(*empty), nullptr);
  // The array's chain goes on from the table itself, unaffected by the walk through its entries.
  const toml::Value* last = e.next(*table);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Text, "y");
  EXPECT_EQ(e.next(*last), nullptr);
}

// Expressions, key parts and values know where they begin.
TEST(TomlParser, TellsWhereEachPieceBegins) {
  const std::string_view document = "  a . \"b\" = [ 1, {c = 'x'} ]\n[ t.u ]\n";
  toml::Parser parser(document);
  auto all = parseAll(parser);
  ASSERT_EQ(all.size(), 2u);
  // Three characters are enough to tell the places in this document apart. The lambda refers to
  // document, which the parser's views need as well.
  const auto rest = [&](uint32_t offset) { return std::string(document.substr(offset, 3)); };
  const toml::Expression& kv = all[0];
  // The two leading blanks are not counted: an expression begins at its key.
  EXPECT_EQ(rest(kv.Offset), "a .");
  EXPECT_EQ(rest(kv.partOffset(kv.Key, 0)), "a .");
  // A quoted part begins at its opening quote, although its text leaves the quotes out.
  EXPECT_EQ(rest(kv.partOffset(kv.Key, 1)), "\"b\"");
  const toml::Value& array = kv.value();
  EXPECT_EQ(rest(array.Offset), "[ 1");
  const toml::Value* one = kv.first(array);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(rest(one->Offset), "1, ");
  const toml::Value* table = kv.next(*one);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(rest(table->Offset), "{c ");
  const toml::Value* entry = kv.first(*table);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(rest(kv.partOffset(entry->Key, 0)), "c =");
  // An entry's Offset is that of its value, here the opening quote. The place of its key has to be
  // asked for through partOffset, as above.
  EXPECT_EQ(rest(entry->Offset), "'x'");
  const toml::Expression& header = all[1];
  // A header begins at its bracket, not at the first part of its key, so Offset and partOffset for
  // part 0 differ here, unlike for a key and value.
  EXPECT_EQ(rest(header.Offset), "[ t");
  EXPECT_EQ(rest(header.partOffset(header.Key, 1)), "u ]");
}

TEST(TomlParser, ShowsTheByteAtAFault) {
  EXPECT_EQ(toml::uPlusForm('x'), "U+0078 'x'");
  EXPECT_EQ(toml::uPlusForm('\r'), "U+000D");
  // A plain space counts as printing and is shown between quotes, whereas 0xA0, the no-break
  // space, is given by its code alone.
  EXPECT_EQ(toml::uPlusForm(' '), "U+0020 ' '");
  // The byte is taken as a code point and encoded in UTF-8: 0xEF becomes 0xC0 + 3 and 0x80 + 0x2F,
  // that is \xC3\xAF. The message therefore stays valid UTF-8 even when the document is not.
  EXPECT_EQ(toml::uPlusForm(0xEF), "U+00EF '\xC3\xAF'");
  EXPECT_EQ(toml::uPlusForm(0x85), "U+0085");
  EXPECT_EQ(toml::uPlusForm(0xA0), "U+00A0");
  EXPECT_EQ(toml::bareCharacter(0xEF), "\xC3\xAF");
  // Below 0x80 the encoded character is the byte itself.
  EXPECT_EQ(toml::bareCharacter('='), "=");
}

}  // namespace
