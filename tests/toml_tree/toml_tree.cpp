#include "toml_tree.h"

#include <span>
#include <unordered_map>

namespace toml {

namespace {

// A member's key in its table.
struct MemberKey {
  uint32_t Table;
  std::string_view Name;
  bool operator==(const MemberKey&) const = default;
};

struct MemberKeyHash {
  size_t operator()(const MemberKey& key) const {
    return std::hash<std::string_view>{}(key.Name) ^ (size_t{key.Table} * 0x9E3779B97F4A7C15ull);
  }
};

NodeKind nodeKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::String: return NodeKind::String;
    case ValueKind::Integer: return NodeKind::Integer;
    case ValueKind::Float: return NodeKind::Float;
    case ValueKind::Boolean: return NodeKind::Boolean;
    case ValueKind::OffsetDateTime: return NodeKind::OffsetDateTime;
    case ValueKind::LocalDateTime: return NodeKind::LocalDateTime;
    case ValueKind::LocalDate: return NodeKind::LocalDate;
    case ValueKind::LocalTime: return NodeKind::LocalTime;
    case ValueKind::Array: return NodeKind::Array;
    case ValueKind::InlineTable: return NodeKind::Table;
  }
  return NodeKind::Table;
}

}  // namespace

// Applies expressions that passed the definition rules; those rules make sure
// that every path leads through tables to a place that is free. So only
// tables and arrays of tables are ever looked up, and only they are indexed.
class TreeBuilder {
public:
  explicit TreeBuilder(Document& document) : doc_(document) { doc_.nodes_.push_back(Document::Node{}); }

  Status apply(const Expression& e) {
    const auto key = e.key();
    if (e.Kind == ExpressionKind::KeyValue) {
      const uint32_t table = descend(current_, key.first(key.size() - 1));
      return addValue(table, key.back(), e, e.value());
    }
    const uint32_t table = descend(0, key.first(key.size() - 1));
    uint32_t last = member(table, key.back());
    if (e.Kind == ExpressionKind::Table) {
      current_ = last != noValue ? last : add(table, key.back(), NodeKind::Table, {}, true);
      return {};
    }
    if (last == noValue) last = add(table, key.back(), NodeKind::Array, {}, true);
    current_ = add(last, {}, NodeKind::Table, {}, false);
    return {};
  }

  // Members and elements are put in front while building, so that the last
  // one is at hand; this puts them back in document order.
  void finish() {
    for (uint32_t n = 0; n < doc_.nodes_.size(); ++n) {
      Document::Node& node = doc_.nodes_[n];
      uint32_t reversed = noValue;
      for (uint32_t m = node.First; m != noValue;) {
        const uint32_t next = doc_.nodes_[m].Next;
        doc_.nodes_[m].Next = reversed;
        reversed = m;
        m = next;
      }
      node.First = reversed;
    }
  }

private:
  uint32_t member(uint32_t table, std::string_view key) const {
    const auto found = index_.find({table, key});
    return found == index_.end() ? noValue : found->second;
  }

  // Where a text lies: in the source, or in the copies when escapes made it.
  void place(std::string_view text, uint32_t& offset, uint32_t& length, uint8_t& copied, uint8_t flag) {
    length = static_cast<uint32_t>(text.size());
    offset = 0;
    if (text.empty()) return;
    const auto start = reinterpret_cast<uintptr_t>(doc_.source_.data());
    const auto at = reinterpret_cast<uintptr_t>(text.data());
    if (at >= start && at - start + text.size() <= doc_.source_.size()) {
      offset = static_cast<uint32_t>(at - start);
      return;
    }
    offset = static_cast<uint32_t>(doc_.copies_.size());
    doc_.copies_.append(text);
    copied |= flag;
  }

  uint32_t add(uint32_t parent, std::string_view key, NodeKind kind, std::string_view text, bool indexed) {
    Document::Node node;
    node.Kind = kind;
    place(key, node.KeyOffset, node.KeyLength, node.Copied, Document::keyCopied);
    place(text, node.TextOffset, node.TextLength, node.Copied, Document::textCopied);
    node.Next = doc_.nodes_[parent].First;
    const auto n = static_cast<uint32_t>(doc_.nodes_.size());
    doc_.nodes_.push_back(node);
    doc_.nodes_[parent].First = n;
    if (indexed) index_.emplace(MemberKey{parent, key}, n);
    return n;
  }

  // Follows the inner parts of a key, making tables where there are none; an
  // array of tables stands for its last element.
  uint32_t descend(uint32_t table, std::span<const std::string_view> parts) {
    for (const std::string_view part : parts) {
      uint32_t n = member(table, part);
      if (n == noValue) n = add(table, part, NodeKind::Table, {}, true);
      if (doc_.nodes_[n].Kind == NodeKind::Array) n = doc_.nodes_[n].First;
      table = n;
    }
    return table;
  }

  Status addValue(uint32_t parent, std::string_view key, const Expression& e, const Value& value) {
    if (auto s = validateValue(value); !s) return std::unexpected(std::move(s.error().Cause));
    const uint32_t n = add(parent, key, nodeKind(value.Kind), value.Text, false);
    for (const Value* v = e.first(value); v; v = e.next(*v)) {
      if (value.Kind == ValueKind::Array) {
        if (auto s = addValue(n, {}, e, *v); !s) return s;
        continue;
      }
      const auto entryKey = e.keyOf(v->Key);
      const uint32_t table = descend(n, entryKey.first(entryKey.size() - 1));
      if (auto s = addValue(table, entryKey.back(), e, *v); !s) return s;
    }
    return {};
  }

  Document& doc_;
  // Keys are views of the parser's texts, which stay while the tree is built.
  std::unordered_map<MemberKey, uint32_t, MemberKeyHash> index_;
  uint32_t current_ = 0;
};

Expected<Document> decodeDocument(std::string_view text) {
  // Nodes keep 32-bit places in the text.
  if (text.size() > UINT32_MAX) return fail("toml: document too large");
  Document document;
  document.source_ = text;
  Parser parser(text);
  Definitions definitions;
  TreeBuilder builder(document);
  Expression expression;
  for (;;) {
    auto more = parser.next(expression);
    if (!more) return std::unexpected(std::move(more.error().Cause));
    if (!*more) break;
    if (auto s = definitions.check(expression); !s) return std::unexpected(std::move(s.error().Cause));
    if (auto s = builder.apply(expression); !s) return std::unexpected(s.error());
  }
  builder.finish();
  return document;
}

}  // namespace toml
