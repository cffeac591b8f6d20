#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "toml/key_index.h"
#include "toml/toml.h"

// The definitions made so far are kept as a tree of key parts, whose names are
// views of the parser's texts.
//
// A table is implicit when it was made as an inner part of a header path or of
// a dotted key, and explicit when its own header named it or when dotted keys
// made it in a section that a later header has closed.
namespace toml {

namespace {

constexpr uint32_t none = UINT32_MAX;

}  // namespace

class Definitions::Tree {
public:
  // The root table, explicit: no header may define it.
  Tree() { nodes_.push_back(Node{{}, none, none, none, Kind::Table, true}); }

  Result<> check(const Expression& expression);

private:
  enum class Kind : uint8_t { Table, Value, ArrayTable };
  struct Node {
    std::string_view Name;
    uint32_t Parent;
    uint32_t FirstChild;
    uint32_t NextSibling;
    Kind Type;
    bool Explicit;
  };

  // A key part's node, or none; `hash` gets the part's hash, which create()
  // takes when the part is new, so that it is worked out once.
  uint32_t find(uint32_t parent, std::string_view name, uint32_t& hash) const;
  uint32_t create(uint32_t parent, std::string_view name, uint32_t hash, Kind kind, bool isExplicit);
  void forgetChildren(uint32_t node);
  void closeSection();

  Result<> checkHeader(const Expression& expression, Kind kind);
  Result<> checkKeyValue(uint32_t parent, KeyRange key, const Expression& expression, const Value& value);
  Result<> checkContents(const Expression& expression, const Value& value);
  // A breach found at the part `i` of `key`.
  static std::unexpected<Fault> breach(const Expression& expression, KeyRange key, size_t i, std::string message);

  static std::string_view kindName(Kind kind);

  // Unlike a vector, a deque grows without moving its nodes, so that the
  // millions of keys that a hostile document may hold never need room for
  // twice their number at once.
  std::deque<Node> nodes_;
  std::vector<uint32_t> free_;
  KeyIndex index_;
  uint32_t current_ = 0;  // the table of the last header; the root before
  std::vector<uint32_t> dottedInSection_;
};

Definitions::Definitions() : tree_(std::make_unique<Tree>()) {}

Definitions::~Definitions() = default;

Result<> Definitions::check(const Expression& expression) { return tree_->check(expression); }

std::unexpected<Fault> Definitions::Tree::breach(const Expression& expression, KeyRange key, size_t i,
                                                 std::string message) {
  return failAt(expression.partOffset(key, i), "toml: " + std::move(message));
}

std::string_view Definitions::Tree::kindName(Kind kind) {
  switch (kind) {
    case Kind::Table: return "table";
    case Kind::Value: return "value";
    case Kind::ArrayTable: return "array table";
  }
  return "";
}

uint32_t Definitions::Tree::find(uint32_t parent, std::string_view name, uint32_t& hash) const {
  hash = KeyIndex::hash(parent, name);
  return index_.find(hash, [&](uint32_t n) { return nodes_[n].Parent == parent && nodes_[n].Name == name; });
}

uint32_t Definitions::Tree::create(uint32_t parent, std::string_view name, uint32_t hash, Kind kind, bool isExplicit) {
  const Node node{name, parent, none, nodes_[parent].FirstChild, kind, isExplicit};
  uint32_t n;
  if (!free_.empty()) {
    n = free_.back();
    free_.pop_back();
    nodes_[n] = node;
  } else {
    n = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(node);
  }
  nodes_[parent].FirstChild = n;
  index_.insert(hash, n);
  return n;
}

// Drops everything below `node`, as a new element of an array of tables
// starts afresh. Without recursion: key paths may be long.
void Definitions::Tree::forgetChildren(uint32_t node) {
  std::vector<uint32_t> pending{nodes_[node].FirstChild};
  nodes_[node].FirstChild = none;
  while (!pending.empty()) {
    uint32_t n = pending.back();
    pending.pop_back();
    for (; n != none; n = nodes_[n].NextSibling) {
      if (nodes_[n].FirstChild != none) pending.push_back(nodes_[n].FirstChild);
      index_.erase(KeyIndex::hash(nodes_[n].Parent, nodes_[n].Name), n);
      free_.push_back(n);
    }
  }
}

// A header closes the section before it: the tables that its dotted keys made
// become explicit.
void Definitions::Tree::closeSection() {
  for (const uint32_t n : dottedInSection_) nodes_[n].Explicit = true;
  dottedInSection_.clear();
}

Result<> Definitions::Tree::check(const Expression& expression) {
  switch (expression.Kind) {
    case ExpressionKind::Table: return checkHeader(expression, Kind::Table);
    case ExpressionKind::ArrayTable: return checkHeader(expression, Kind::ArrayTable);
    case ExpressionKind::KeyValue: break;
  }
  return checkKeyValue(current_, expression.Key, expression, expression.value());
}

// A header's inner parts are each new (an implicit table), a table or an
// array of tables, whose last element the path then goes into. Its last part
// is new, or an implicit table for a table header, or an array of tables for
// an array-of-tables header, which starts a new element.
Result<> Definitions::Tree::checkHeader(const Expression& expression, Kind kind) {
  closeSection();
  const std::span<const std::string_view> key = expression.key();
  const size_t lastIndex = key.size() - 1;
  uint32_t parent = 0;
  uint32_t hash;
  for (size_t i = 0; i < lastIndex; ++i) {
    const std::string_view part = key[i];
    uint32_t n = find(parent, part, hash);
    if (n == none) {
      n = create(parent, part, hash, Kind::Table, false);
    } else if (nodes_[n].Type == Kind::Value) {
      return breach(expression, expression.Key, i, "expected " + std::string(part) + " to be a table, not a value");
    }
    parent = n;
  }
  const std::string_view last = key.back();
  uint32_t n = find(parent, last, hash);
  if (n == none) {
    n = create(parent, last, hash, kind, true);
  } else if (kind == Kind::Table) {
    Node& node = nodes_[n];
    if (node.Type != Kind::Table)
      return breach(expression, expression.Key, lastIndex,
                    "key " + std::string(last) + " should be a table, not a " + std::string(kindName(node.Type)));
    if (node.Explicit)
      return breach(expression, expression.Key, lastIndex, "table " + std::string(last) + " already exists");
    node.Explicit = true;
  } else {
    // The two blanks after the comma are exact on purpose: users and scripts match on the text.
    if (nodes_[n].Type != Kind::ArrayTable)
      return breach(expression, expression.Key, lastIndex,
                    "key " + std::string(last) + " already exists as a " + std::string(kindName(nodes_[n].Type)) +
                        ",  but should be an array table");
    forgetChildren(n);
  }
  current_ = n;
  return {};
}

// Each part but the last is new or an implicit table; the last is new.
Result<> Definitions::Tree::checkKeyValue(uint32_t parent, KeyRange key, const Expression& expression,
                                          const Value& value) {
  for (size_t i = 0; i < key.Count; ++i) {
    const std::string_view part = expression.keyOf(key)[i];
    const bool last = i + 1 == key.Count;
    uint32_t hash;
    uint32_t n = find(parent, part, hash);
    if (n == none) {
      n = create(parent, part, hash, last ? Kind::Value : Kind::Table, false);
      if (!last) dottedInSection_.push_back(n);
    } else {
      const Node& node = nodes_[n];
      if (last) return breach(expression, key, i, "key " + std::string(part) + " is already defined");
      if (node.Type != Kind::Table)
        return breach(expression, key, i,
                      "expected " + std::string(part) + " to be a table, not a " + std::string(kindName(node.Type)));
      if (node.Explicit)
        return breach(expression, key, i,
                      "cannot redefine table " + std::string(part) + " that has already been explicitly defined");
    }
    parent = n;
  }
  return checkContents(expression, value);
}

// An inline table is a value: its keys are tested among themselves only, in
// definitions of their own.
Result<> Definitions::Tree::checkContents(const Expression& expression, const Value& value) {
  if (value.Kind == ValueKind::Array) {
    for (const Value* e = expression.first(value); e; e = expression.next(*e))
      if (auto s = checkContents(expression, *e); !s) return s;
    return {};
  }
  if (value.Kind != ValueKind::InlineTable) return {};

  Tree table;
  for (const Value* entry = expression.first(value); entry; entry = expression.next(*entry))
    if (auto s = table.checkKeyValue(0, entry->Key, expression, *entry); !s) return s;
  return {};
}

}  // namespace toml
