#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/error.h"
#include "toml/toml.h"

// A whole TOML document as a generic tree of tables, arrays and values: the
// second consumer of the parser and the definition rules, beside the record
// decoder. The conformance decoder, the benchmarks and the fuzz target use
// it; the program does not.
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
  // Texts are kept as places in the decoded document or in the document's
  // own copy of texts that escapes changed, so that a node takes 28 bytes.
  struct Node {
    uint32_t KeyOffset = 0;
    uint32_t KeyLength = 0;
    uint32_t TextOffset = 0;
    uint32_t TextLength = 0;
    uint32_t First = noValue;
    uint32_t Next = noValue;
    NodeKind Kind = NodeKind::Table;
    uint8_t Copied = 0;  // keyCopied and textCopied
  };
  static constexpr uint8_t keyCopied = 1;
  static constexpr uint8_t textCopied = 2;

  const Node& root() const { return nodes_[0]; }
  const Node* first(const Node& container) const { return at(container.First); }
  const Node* next(const Node& member) const { return at(member.Next); }
  size_t size() const { return nodes_.size(); }

  // A table member's key; empty for array elements.
  std::string_view key(const Node& node) const {
    return (node.Copied & keyCopied ? std::string_view(copies_) : source_).substr(node.KeyOffset, node.KeyLength);
  }
  // A value's text, as the parser gives it (see Value::Text).
  std::string_view text(const Node& node) const {
    return (node.Copied & textCopied ? std::string_view(copies_) : source_).substr(node.TextOffset, node.TextLength);
  }

private:
  friend class TreeBuilder;
  friend Expected<Document> decodeDocument(std::string_view text);
  const Node* at(uint32_t index) const { return index == noValue ? nullptr : &nodes_[index]; }

  std::string_view source_;
  std::string copies_;
  std::deque<Node> nodes_;
};

// Decodes a whole document and validates every value in it. The document
// refers to `text`, which must outlive it.
Expected<Document> decodeDocument(std::string_view text);

}  // namespace toml
