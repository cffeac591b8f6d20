#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/toml_parser.h"

// A whole TOML document as a generic tree of tables, arrays and values: the
// second consumer of the parser and the definition rules, beside the record
// decoder. The conformance tests and the benchmarks use it; the program does
// not.
namespace toml {

enum class NodeKind : uint8_t {
  Table,  // the root, a header's table, a dotted key's table or an inline table
  Array,  // an array value or an array of tables
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
};

class Document {
public:
  struct Node {
    std::string_view Key;   // a table member's key; empty for array elements
    std::string_view Text;  // values: as the parser gives them (see Value::Text)
    uint32_t First = noValue;
    uint32_t Last = noValue;
    uint32_t Next = noValue;
    NodeKind Kind = NodeKind::Table;
  };

  const Node& root() const { return nodes_[0]; }
  const Node* first(const Node& container) const { return at(container.First); }
  const Node* next(const Node& member) const { return at(member.Next); }
  size_t size() const { return nodes_.size(); }

private:
  friend class TreeBuilder;
  friend Expected<Document> decodeDocument(std::string_view text);
  const Node* at(uint32_t index) const { return index == noValue ? nullptr : &nodes_[index]; }

  std::vector<Node> nodes_;
  StringArena arena_;  // texts that escapes changed
};

// Decodes a whole document and validates every value in it. The document
// holds views of `text`, which must outlive it.
Expected<Document> decodeDocument(std::string_view text);

}  // namespace toml
