/*
 * Runs CsvReader over whole texts and compares the outcome with what is expected: the records and
 * their row numbers, or the place and words of a fault. The first two tests loop over a table
 * each, with a new reader for each case. The last builds one long record to show that its views
 * hold although the reader's copy grows.
 */
#include "lot/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::literals;

namespace {

using Records = std::vector<std::vector<std::string>>;

// Expected and Rows run in step, one row number for each record; both are empty for a text without
// records.
struct ReadCase {
  std::string_view Text;
  Records Expected;
  std::vector<size_t> Rows;  // of each record
};

const ReadCase reads[] = {
    {"", {}, {}},
    {"\xEF\xBB\xBF", {}, {}},
    {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
    {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
    {"a\rb\r", {{"a"}, {"b"}}, {1, 2}},
    // the mark is no part of the first cell
    {"\xEF\xBB\xBFunit,x\r\n", {{"unit", "x"}}, {1}},
    // a mark elsewhere is text
    {"a\n\xEF\xBB\xBF"
     "b\n",
     {{"a"},
      {"\xEF\xBB\xBF"
       "b"}},
     {1, 2}},
    // blank lines are rows of one empty cell
    {"\n\r\n\n", {{""}, {""}, {""}}, {1, 2, 3}},
    {"a,\n", {{"a", ""}}, {1}},
    {"a,", {{"a", ""}}, {1}},
    {",,\n,", {{"", "", ""}, {"", ""}}, {1, 2}},
    {" a , b ", {{" a ", " b "}}, {1}},
    // quoted cells
    {"\"a,b\",c", {{"a,b", "c"}}, {1}},
    {"\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}, {1}},
    {"\"\"", {{""}}, {1}},
    {"\"\"\"\"", {{"\""}}, {1}},
    {"\"\",\"\"\r\n", {{"", ""}}, {1}},
    {"\"a\"\"\",\"b\"\"\",\"\"\"c\"", {{"a\"", "b\"", "\"c"}}, {1}},
    {"x,\"one\r\ntwo\nthree\",y\r\nz\r\n", {{"x", "one\r\ntwo\nthree", "y"}, {"z"}}, {1, 2}},
    {"\"line\n\n\nend\"\nnext\n\n", {{"line\n\n\nend"}, {"next"}, {""}}, {1, 2, 3}},
    {"\"\n\"", {{"\n"}}, {1}},
    // a quote inside a cell that does not begin with one is text
    {"ab\"c,d\"", {{"ab\"c", "d\""}}, {1}},
    {" \"a\"", {{" \"a\""}}, {1}},
};

TEST(CsvReader, CutsRecordsAndCountsRows) {
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    CsvReader reader(c.Text);
    std::vector<std::string_view> fields;
    Records records;
    std::vector<size_t> rows;
    for (;;) {
      auto more = reader.next(fields);
      ASSERT_TRUE(more) << more.error().Text;
      if (!*more) break;
      // Copied into strings, since the views last only until the next call.
      records.emplace_back(fields.begin(), fields.end());
      rows.push_back(reader.row());
    }
    EXPECT_EQ(records, c.Expected);
    EXPECT_EQ(rows, c.Rows);
  }
}

struct FaultCase {
  std::string_view Text;
  size_t Row;
  size_t Column;
  std::string_view Fault;
};

// The row is the record's, not the line's: "b"x after a cell with a line end lies on the third
// line of its text but in row 2. In a,"b"" the last two quotes are a pair, so the cell stays open.
const FaultCase faults[] = {
    {"\"open", 1, 1, "the quoted cell is not closed"},
    {"a\n\"open\nstill open,", 2, 1, "the quoted cell is not closed"},
    {"a,\"b\"\"", 1, 2, "the quoted cell is not closed"},
    {"a,b,\"", 1, 3, "the quoted cell is not closed"},
    {"a,\"b\"c", 1, 2, "text after the closing quote"},
    {"a,\"b\" ,c", 1, 2, "text after the closing quote"},
    {"x\n\"two\nlines\",\"b\"x\n", 2, 2, "text after the closing quote"},
    {"\"a\"\"b\"c", 1, 1, "text after the closing quote"},
};

TEST(CsvReader, FaultsTellRowAndColumn) {
  for (const FaultCase& c : faults) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    CsvReader reader(c.Text);
    std::vector<std::string_view> fields;
    std::expected<bool, CsvFault> more;
    // Passes over the records before the fault. The end of the text would stop the loop too, but
    // with a value, and so fail the assertion below.
    while ((more = reader.next(fields)) && *more) {
    }
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().Row, c.Row);
    EXPECT_EQ(more.error().Column, c.Column);
    EXPECT_EQ(more.error().Text, c.Fault);
    // and it stays
    auto again = reader.next(fields);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Row, c.Row);
    // next clears fields on entry, so a failed call leaves no views behind.
    EXPECT_TRUE(fields.empty());
  }
}

// Fields whose quotes were undoubled live in the reader's copy, which must
// not move under the views of the record's earlier fields.
TEST(CsvReader, ManyUndoubledFieldsInOneRecord) {
  std::string text;
  std::vector<std::string> expected;
  // Field 2 is v2"xx, written as "v2""xx". Each field holds a quote to double, so all 200 go
  // through the reader's copy, which grows to about 20,000 bytes within this one record.
  for (size_t i = 0; i < 200; ++i) {
    if (i > 0) text += ',';
    std::string value(1, 'v');
    value += std::to_string(i);
    value += '"';
    value.append(i, 'x');
    expected.push_back(value);
    text += '"';
    for (const char c : value) text += c == '"' ? "\"\"" : std::string(1, c);
    text += '"';
  }
  CsvReader reader(text);
  std::vector<std::string_view> fields;
  auto more = reader.next(fields);
  ASSERT_TRUE(more && *more);
  // Compared only after the whole record is read, when a view made before the copy moved would
  // point to freed memory.
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), expected);
}

}  // namespace
