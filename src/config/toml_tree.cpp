/*
 * Builds a document tree by passing each expression from the parser through the definition rules
 * and then to a builder. The builder appends nodes to one vector and links them by number, so
 * children keep document order. It does not test for conflicts itself and relies on the rules
 * having run first. Its current table carries over from a header to the key-values that follow.
 */
#include "config/toml_tree.h"

#include "config/toml_definitions.h"
#include "config/toml_key_index.h"
#include "config/toml_values.h"

namespace toml {

namespace {

NodeKind nodeKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return NodeKind::String;
    case ValueKind::Integer:
      return NodeKind::Integer;
    case ValueKind::Float:
      return NodeKind::Float;
    case ValueKind::Boolean:
      return NodeKind::Boolean;
    case ValueKind::OffsetDateTime:
      return NodeKind::OffsetDateTime;
    case ValueKind::LocalDateTime:
      return NodeKind::LocalDateTime;
    case ValueKind::LocalDate:
      return NodeKind::LocalDate;
    case ValueKind::LocalTime:
      return NodeKind::LocalTime;
    case ValueKind::Array:
      return NodeKind::Array;
    case ValueKind::InlineTable:
      return NodeKind::Table;
  }
  return NodeKind::Table;
}

}  // namespace

// Applies expressions that passed the definition rules; those rules make sure
// that every path leads through tables to a place that is free.
class TreeBuilder {
public:
  explicit TreeBuilder(Document& document) : nodes_(document.nodes_) {
    // Gives even an empty document the root that Document::root() reads; parentOf_ starts with the
    // matching entry.
    nodes_.push_back(Document::Node{});
  }

  Status apply(const Expression& e) {
    const auto key = e.key();
    if (e.Kind == ExpressionKind::KeyValue) {
      const uint32_t table = descend(current_, key.first(key.size() - 1));
      return addValue(table, key.back(), e, e.value());
    }
    uint32_t table = descend(0, key.first(key.size() - 1));
    uint32_t last = member(table, key.back());
    if (e.Kind == ExpressionKind::Table) {
      // A table found here was made as an inner part of an earlier path, as a is by [a.b] before
      // [a].
      current_ = last != noValue ? last : add(table, key.back(), NodeKind::Table, {});
      return {};
    }
    if (last == noValue) last = add(table, key.back(), NodeKind::Array, {});
    // Each [[a]] adds an element, and the key-values after it go there.
    current_ = add(last, {}, NodeKind::Table, {});
    return {};
  }

private:
  uint32_t member(uint32_t table, std::string_view key) const {
    return index_.find(KeyIndex::hash(table, key), [&](uint32_t n) {
      return parentOf_[n] == table && nodes_[n].Key == key;
    });
  }

  uint32_t add(uint32_t parent, std::string_view key, NodeKind kind, std::string_view text) {
    const auto n = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Document::Node{key, text, noValue, noValue, noValue, kind});
    parentOf_.push_back(parent);
    // Taken after the push_back, which may move the nodes.
    Document::Node& p = nodes_[parent];
    if (p.Last == noValue) {
      p.First = n;
    } else {
      nodes_[p.Last].Next = n;
    }
    p.Last = n;
    // Array elements have no key and are reached through First, Next and Last, so they stay out of
    // the index.
    if (p.Kind == NodeKind::Table) index_.insert(KeyIndex::hash(parent, key), n);
    return n;
  }

  // Follows the inner parts of a key, making tables where there are none; an
  // array of tables stands for its last element.
  uint32_t descend(uint32_t table, std::span<const std::string_view> parts) {
    for (const std::string_view part : parts) {
      uint32_t n = member(table, part);
      if (n == noValue) n = add(table, part, NodeKind::Table, {});
      // Last is set, since apply() gives a new array of tables its first element at once. After
      // two [[a]] headers, [a.b] goes into the second element.
      if (nodes_[n].Kind == NodeKind::Array) n = nodes_[n].Last;
      table = n;
    }
    return table;
  }

  Status addValue(uint32_t parent, std::string_view key, const Expression& e, const Value& value) {
    if (auto s = validateValue(value); !s) return s;
    // Kept as a number, because the nested calls below add nodes and may move the vector.
    const uint32_t n = add(parent, key, nodeKind(value.Kind), value.Text);
    for (const Value* v = e.first(value); v; v = e.next(*v)) {
      if (value.Kind == ValueKind::Array) {
        if (auto s = addValue(n, {}, e, *v); !s) return s;
        continue;
      }
      const auto entryKey = e.keyOf(v->Key);
      // Entry keys may be dotted: in {a.b = 1, a.c = 2} the first entry makes a and the second
      // finds it.
      const uint32_t table = descend(n, entryKey.first(entryKey.size() - 1));
      if (auto s = addValue(table, entryKey.back(), e, *v); !s) return s;
    }
    return {};
  }

  std::vector<Document::Node>& nodes_;
  std::vector<uint32_t> parentOf_{noValue};
  KeyIndex index_;
  uint32_t current_ = 0;
};

Expected<Document> decodeDocument(std::string_view text) {
  Document document;
  Parser parser(text, document.arena_);
  Definitions definitions;
  TreeBuilder builder(document);
  Expression expression;
  for (;;) {
    auto more = parser.next(expression);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Must come before apply(), which would otherwise add a repeated key as a second member.
    if (auto s = definitions.check(expression); !s) return std::unexpected(s.error());
    if (auto s = builder.apply(expression); !s) return std::unexpected(s.error());
  }
  // Moved out, as the arena's blocks cannot be copied; they keep their addresses, so views into
  // them stay valid.
  return document;
}

}  // namespace toml
