/*
 * Feeds small documents to the parser one expression at a time and hands each expression to a
 * Definitions object, which remembers the keys and tables met so far. One table of cases fixes the
 * exact message of the first breach, another the offset that comes with it. The last test uses a
 * document with tens of thousands of keys and thousands of array elements, whose only breach is at
 * the very end.
 */
#include "toml/toml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests every expression of the document; returns the first breach, or "".
std::string firstBreach(std::string_view document) {
  // The definitions keep names as views of the parser's texts, so the parser has to live as long
  // as they are used.
  toml::Parser parser(document);
  toml::Definitions definitions;
  toml::Expression e;
  for (;;) {
    auto more = parser.next(e);
    // The prefix keeps a syntax error apart from a breach, so a case with a mistyped document
    // cannot pass by accident.
    if (!more) return "syntax: " + more.error().Cause.message();
    if (!*more) return "";
    if (auto s = definitions.check(e); !s) return s.error().Cause.message();
  }
}

struct Case {
  std::string_view Document;
  std::string_view Breach;  // empty when the document defines nothing twice
};

// Messages are compared whole, so any change of wording in Definitions shows here. Several cases
// come in pairs that differ in one step: b.c and b.d may share table b within one section, but a
// header [a.b] after b.c fails, since the header first closes the section and makes b explicit.
const Case cases[] = {
    // keys
    {"a = 1\na = 2", "toml: key a is already defined"},
    {"a.b = 1\na.b = 2", "toml: key b is already defined"},
    {"a.b = 1\na = 2", "toml: key a is already defined"},
    {"[t]\nx = 1\n[u]\n[t.v]\n", ""},
    {"[a.b]\n[a]\nb = 1", "toml: key b is already defined"},
    {"ssid = 1\nSSID = 2", ""},
    {"a = 1\na.b = 2", "toml: expected a to be a table, not a value"},
    {"a = {}\na.b = 2", "toml: expected a to be a table, not a value"},
    {"[[t.a]]\n[t]\na.x = 1", "toml: expected a to be a table, not a array table"},
    {"[a.b]\nc = 1\n[a]\nb.d = 2", "toml: cannot redefine table b that has already been explicitly defined"},
    {"[a]\nb.c = 1\nb.d = 2", ""},
    {"[a.b.c]\n[a]\nb.d = 1", ""},
    // tables
    {"[a]\n[a]", "toml: table a already exists"},
    {"[a.b.c]\n[a.b.c]", "toml: table c already exists"},
    {"[wifi]\n[WIFI]", ""},
    {"[a]\nb.c = 1\n[a.b]", "toml: table b already exists"},
    {"a.b = 1\n[a]", "toml: table a already exists"},
    {"[a]\nb.c = 1\n[a.b.d]", ""},
    {"[a.b]\n[a]", ""},
    {"a = 1\n[a]", "toml: key a should be a table, not a value"},
    {"wifi = { ssid = 'a' }\n[wifi]", "toml: key wifi should be a table, not a value"},
    {"[[a]]\n[a]", "toml: key a should be a table, not a array table"},
    {"a = 1\n[a.b]", "toml: expected a to be a table, not a value"},
    {"a = [1]\n[a.b]", "toml: expected a to be a table, not a value"},
    {"[[a]]\n[a.b]\n[[a]]\n[a.b]", ""},
    // arrays of tables
    {"[[a]]\nb = 1\n[[a]]\nb = 2", ""},
    {"[a]\n[[a]]", "toml: key a already exists as a table,  but should be an array table"},
    {"a = []\n[[a]]", "toml: key a already exists as a value,  but should be an array table"},
    {"[a.b]\n[[a]]", "toml: key a already exists as a table,  but should be an array table"},
    {"[[a]]\n[[a.b]]\n[[a.b]]\n[[a]]\n[[a.b]]", ""},
    {"[[a]]\nb.c = 1\n[[a]]\nb.c = 2", ""},
    // inline tables
    {"a = {b = 1, b = 2}", "toml: key b is already defined"},
    {"a = {b.c = 1, b = 2}", "toml: key b is already defined"},
    {"a = {b = {c = 1}, b.d = 2}", "toml: expected b to be a table, not a value"},
    {"a = [{b = 1}, {b = 1}, {c = {d = 1, d = 2}}]", "toml: key d is already defined"},
    {"a = {b = 1}\nc = {b = 1}", ""},
    {"a = {b = 1}\n[a.c]", "toml: expected a to be a table, not a value"},
};

TEST(TomlDefinitions, FollowsTheRulesOnDefiningKeysAndTables) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    EXPECT_EQ(firstBreach(c.Document), c.Breach);
  }
}

// A breach is found at the key part that its message names.
TEST(TomlDefinitions, TellsWhereTheBreachIs) {
  // Rest is the document from the reported offset to its end. In the second case the offset is 11,
  // past the blank and "a.", so "b = 2" remains.
  const struct {
    std::string_view Document, Rest;
  } cases[] = {
      {"a = 1\na = 2", "a = 2"},
      {"a.b = 1\n a.b = 2", "b = 2"},
      {"[a]\n[ a ]", "a ]"},
      {"[a.b]\n[a.b]", "b]"},
      {"a = 1\n[a.b]", "a.b]"},
      {"[[t]]\n[t]", "t]"},
      {"[a.b]\nc = 1\n[a]\nb.d = 2", "b.d = 2"},
      {"x = {a = 1, 'a' = 2}", "'a' = 2}"},
      {"x = [{a = 1}, {b = {c = 1, c = 2}}]", "c = 2}}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    toml::Parser parser(c.Document);
    toml::Definitions definitions;
    toml::Expression e;
    // Starts out as success, so the loop runs at least once and ends at the first breach.
    toml::Result<> checked;
    while (checked) {
      auto more = parser.next(e);
      ASSERT_TRUE(more) << more.error().Cause.message();
      ASSERT_TRUE(*more) << "no breach";
      checked = definitions.check(e);
    }
    EXPECT_EQ(c.Document.substr(checked.error().Offset), c.Rest);
  }
}

// Each [[a]] drops what the element before it defined, so x.y and [a.b] may come again 2000 times
// while the 20000 root keys stay in the index.
TEST(TomlDefinitions, KeepsUpWithManyKeysAndArrayElements) {
  std::string document;
  for (int i = 0; i < 20000; ++i) {
    document += 'k';
    document += std::to_string(i);
    document += " = 1\n";
  }
  for (int i = 0; i < 2000; ++i) document += "[[a]]\nx.y = 1\n[a.b]\nz = 1\n";
  // The second z falls into the last [a.b], so the breach is found only after everything before it
  // was accepted.
  document += "z = 2\n";
  EXPECT_EQ(firstBreach(document), "toml: key z is already defined");
  // Takes the six characters of "z = 2\n" off again, so that the header becomes the only breach;
  // k7 was made a value at the root.
  document.resize(document.size() - 6);
  document += "[k7]\n";
  EXPECT_EQ(firstBreach(document), "toml: key k7 should be a table, not a value");
}

}  // namespace
