/*
 * Decodes small TOML texts and compares each tree, rendered recursively into one string, or the
 * error message when decoding fails, with an expected string. The rendering follows first and next
 * links, so member order counts as well as content. A separate test reads a document after a move.
 */
#include "toml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A compact rendering: tables {k:v,...}, arrays [v,...], values as their text.
std::string render(const toml::Document& doc, const toml::Document::Node& node) {
  std::string out;
  switch (node.Kind) {
    case toml::NodeKind::Table:
      out += '{';
      for (const auto* m = doc.first(node); m; m = doc.next(*m)) {
        // Size 1 means only the opening brace is there, so the first member gets no comma.
        if (out.size() > 1) out += ',';
        out += std::string(doc.key(*m)) + ":" + render(doc, *m);
      }
      return out + '}';
    case toml::NodeKind::Array:
      out += '[';
      for (const auto* e = doc.first(node); e; e = doc.next(*e)) {
        if (out.size() > 1) out += ',';
        out += render(doc, *e);
      }
      return out + ']';
    default: return std::string(doc.text(node));
  }
}

struct Case {
  std::string_view Document;
  std::string_view Tree;  // or the fault
};

// In the [[p]] row, [p.q] goes into the latest element of p, so q lands in the first and not the
// second.
const Case cases[] = {
    {"", "{}"},
    {"b = 1\na = 2", "{b:1,a:2}"},
    {"a.b.c = 1\na.d = 2", "{a:{b:{c:1},d:2}}"},
    {"[t]\nx = 1\n[t.u]\ny = 2\n[v]", "{t:{x:1,u:{y:2}},v:{}}"},
    {"[a.b]\nx = 1\n[a]\ny = 2", "{a:{b:{x:1},y:2}}"},
    {"[[p]]\nn = 1\n[p.q]\nm = 1\n[[p]]\nn = 2", "{p:[{n:1,q:{m:1}},{n:2}]}"},
    {"[[p.q]]\n[[p.q]]\nx = 1", "{p:{q:[{},{x:1}]}}"},
    {"a = [1, [2, 'x'], {b.c = true, d = 1979-05-27}]", "{a:[1,[2,x],{b:{c:true},d:1979-05-27}]}"},
    {"\"k\\u00e9y\" = \"v\\tw\"", "{k\xC3\xA9y:v\tw}"},
    {"a = 0x_1", "toml: number cannot start with underscore"},
    {"a = [1, 2.]", "toml: float cannot end with a dot"},
    {"a = {b = 1979-02-30}", "toml: impossible date"},
    {"a = 1\na = 2", "toml: key a is already defined"},
    {"a = 1 b", "toml: expected newline but got U+0062 'b'"},
};

TEST(TomlTree, BuildsTheDocumentInOrder) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    auto doc = toml::decodeDocument(c.Document);
    EXPECT_EQ(doc ? render(*doc, doc->root()) : doc.error().message(), c.Tree);
  }
}

TEST(TomlTree, KeepsWorkingAfterBeingMoved) {
  // The escape makes xyz a copied text, while key a stays a view of this string, which must
  // outlive both documents. Nodes hold offsets, not pointers, so both resolve after the move.
  std::string text = "a = \"x\\u0079z\"\n";
  auto doc = toml::decodeDocument(text);
  ASSERT_TRUE(doc);
  toml::Document moved = std::move(*doc);
  EXPECT_EQ(render(moved, moved.root()), "{a:xyz}");
}

}  // namespace
