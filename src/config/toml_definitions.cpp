/*
 * Tests parsed TOML expressions one after another against the rules on repeated definitions, and
 * records each accepted key part as a node of a tree. Nodes are numbered slots: an index over
 * parent and name finds them, and sibling links let a whole subtree be dropped. A header sets the
 * current table, from which the key-values after it start, so expressions must come in document
 * order. The keys inside inline tables stay out of this tree and go to separate Definitions. A
 * breach does not undo what was recorded before it.
 */
#include "config/toml_definitions.h"

#include <string>

namespace toml {

namespace {

constexpr uint32_t none = UINT32_MAX;

std::unexpected<Error> breach(std::string message) { return fail("toml: " + std::move(message)); }

}  // namespace

Definitions::Definitions() { reset(); }

Definitions::~Definitions() = default;

std::string_view Definitions::kindName(Kind kind) {
  switch (kind) {
    case Kind::Table:
      return "table";
    case Kind::Value:
      return "value";
    case Kind::ArrayTable:
      return "array table";
  }
  return "";
}

void Definitions::reset() {
  nodes_.clear();
  // Left uncleared, this list would let create() hand out slots of the tree just dropped.
  free_.clear();
  index_.clear();
  dottedInSection_.clear();
  // The root must take slot 0, where header paths and the keys of an inline table start.
  nodes_.push_back(Node{{}, none, none, none, Kind::Table, true});
  current_ = 0;
}

uint32_t Definitions::find(uint32_t parent, std::string_view name) const {
  // Different keys may share a hash, so parent and name are compared as well.
  return index_.find(KeyIndex::hash(parent, name), [&](uint32_t n) {
    return nodes_[n].Parent == parent && nodes_[n].Name == name;
  });
}

uint32_t Definitions::create(uint32_t parent, std::string_view name, Kind kind, bool isExplicit) {
  // The node goes to the front of its parent's list, so siblings run newest first;
  // forgetChildren() does not depend on their order.
  const Node node{name, parent, none, nodes_[parent].FirstChild, kind, isExplicit};
  uint32_t n;
  // Slots given up by forgetChildren() go first, so repeated [[a]] elements with the same keys do
  // not grow the store.
  if (!free_.empty()) {
    n = free_.back();
    free_.pop_back();
    nodes_[n] = node;
  } else {
    n = nodes_.push_back(node);
  }
  nodes_[parent].FirstChild = n;
  index_.insert(KeyIndex::hash(parent, name), n);
  return n;
}

// Drops everything below `node`, as a new element of an array of tables
// starts afresh. Without recursion: key paths may be long.
void Definitions::forgetChildren(uint32_t node) {
  std::vector<uint32_t> pending{nodes_[node].FirstChild};
  nodes_[node].FirstChild = none;
  while (!pending.empty()) {
    uint32_t n = pending.back();
    pending.pop_back();
    for (; n != none; n = nodes_[n].NextSibling) {
      if (nodes_[n].FirstChild != none) pending.push_back(nodes_[n].FirstChild);
      // Erased while the node still holds its parent and name. The freed slot can still be read
      // for NextSibling, as nothing is created during the walk.
      index_.erase(KeyIndex::hash(nodes_[n].Parent, nodes_[n].Name), n);
      free_.push_back(n);
    }
  }
}

// A header closes the section before it: the tables that its dotted keys made
// become explicit.
void Definitions::closeSection() {
  for (const uint32_t n : dottedInSection_) nodes_[n].Explicit = true;
  dottedInSection_.clear();
}

Status Definitions::check(const Expression& expression) {
  switch (expression.Kind) {
    case ExpressionKind::Table:
      return checkTable(expression.key());
    case ExpressionKind::ArrayTable:
      return checkArrayTable(expression.key());
    case ExpressionKind::KeyValue:
      break;
  }
  return checkKeyValue(current_, expression.key(), expression, expression.value(), 0);
}

// The inner parts of a header: each is new (an implicit table), a table or an
// array of tables, whose last element the path then goes into.
Status Definitions::checkHeaderPath(std::span<const std::string_view> inner, uint32_t& parent) {
  for (const std::string_view part : inner) {
    uint32_t n = find(parent, part);
    if (n == none) {
      n = create(parent, part, Kind::Table, false);
    } else if (nodes_[n].Type == Kind::Value) {
      return breach("expected " + std::string(part) + " to be a table, not a value");
    }
    parent = n;
  }
  return {};
}

Status Definitions::checkTable(std::span<const std::string_view> key) {
  // Comes before the lookup, so that tables made by the ending section's dotted keys count as
  // explicit: after [a] and b.c = 1, [a.b] is refused.
  closeSection();
  uint32_t parent = 0;
  if (auto s = checkHeaderPath(key.first(key.size() - 1), parent); !s) return s;
  const std::string_view last = key.back();
  uint32_t n = find(parent, last);
  if (n == none) {
    n = create(parent, last, Kind::Table, true);
  } else {
    Node& node = nodes_[n];
    if (node.Type != Kind::Table)
      return breach("key " + std::string(last) + " should be a table, not a " + std::string(kindName(node.Type)));
    if (node.Explicit) return breach("table " + std::string(last) + " already exists");
    // The table was implicit until now, as a is after [a.b], so its own header may still come
    // once.
    node.Explicit = true;
  }
  current_ = n;
  return {};
}

Status Definitions::checkArrayTable(std::span<const std::string_view> key) {
  // Also empties the dotted list before forgetChildren() can free nodes it names; otherwise a
  // later header could mark reused slots explicit.
  closeSection();
  uint32_t parent = 0;
  if (auto s = checkHeaderPath(key.first(key.size() - 1), parent); !s) return s;
  const std::string_view last = key.back();
  uint32_t n = find(parent, last);
  if (n == none) {
    n = create(parent, last, Kind::ArrayTable, true);
  } else {
    if (nodes_[n].Type != Kind::ArrayTable)
      return breach("key " + std::string(last) + " already exists as a " +
                    std::string(kindName(nodes_[n].Type)) + ",  but should be an array table");
    // One node stands for all elements of the array. If its children stayed, [a.b] under a second
    // [[a]] would be refused as a repeat.
    forgetChildren(n);
  }
  current_ = n;
  return {};
}

// Each part but the last is new or an implicit table; the last is new.
Status Definitions::checkKeyValue(uint32_t parent, std::span<const std::string_view> key,
                                  const Expression& expression, const Value& value, size_t depth) {
  for (size_t i = 0; i < key.size(); ++i) {
    const std::string_view part = key[i];
    const bool last = i + 1 == key.size();
    uint32_t n = find(parent, part);
    if (n == none) {
      // After a.b = 1, a is an implicit table, so a.c = 2 passes through it, while a second a.b
      // finds b and is refused.
      n = create(parent, part, last ? Kind::Value : Kind::Table, false);
      if (!last) dottedInSection_.push_back(n);
    } else {
      const Node& node = nodes_[n];
      if (last) return breach("key " + std::string(part) + " is already defined");
      if (node.Type != Kind::Table)
        return breach("expected " + std::string(part) + " to be a table, not a " + std::string(kindName(node.Type)));
      if (node.Explicit)
        return breach("cannot redefine table " + std::string(part) + " that has already been explicitly defined");
    }
    parent = n;
  }
  return checkContents(expression, value, depth);
}

// An inline table is a value: its keys are tested among themselves only.
Status Definitions::checkContents(const Expression& expression, const Value& value, size_t depth) {
  if (value.Kind == ValueKind::Array) {
    // Elements keep the same depth, which counts inline tables and not arrays.
    for (const Value* e = expression.first(value); e; e = expression.next(*e))
      if (auto s = checkContents(expression, *e, depth); !s) return s;
    return {};
  }
  if (value.Kind != ValueKind::InlineTable) return {};

  auto& pool = outermost_->inlineTables_;
  if (pool.size() <= depth) pool.resize(depth + 1);
  if (!pool[depth]) {
    pool[depth] = std::make_unique<Definitions>();
    pool[depth]->outermost_ = outermost_;
  }
  // Refers to the object and not to its pool entry: a deeper table may resize the pool, which
  // moves the pointers but not what they point to.
  Definitions& table = *pool[depth];
  // In [{a = 1}, {a = 2}] both tables use pool[0]; without the reset the second a would be a
  // repeat.
  table.reset();
  for (const Value* entry = expression.first(value); entry; entry = expression.next(*entry)) {
    // In {p = {q = 1}, r = 2}, pool[0] must still hold p when r is tested, so q goes to pool[1].
    if (auto s = table.checkKeyValue(0, expression.keyOf(entry->Key), expression, *entry, depth + 1); !s)
      return s;
  }
  return {};
}

}  // namespace toml
