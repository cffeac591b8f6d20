#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/toml_key_index.h"
#include "config/toml_node_store.h"
#include "config/toml_parser.h"

// The rules of TOML on defining keys and tables: no key twice, no table twice,
// no table over a value, no dotted key into a table that a header defined, and
// so on. The definitions made so far are kept as a tree of key parts, whose
// names are views of the parser's texts; key parts are compared byte for byte.
//
// A table is implicit when it was made as an inner part of a header path or of
// a dotted key, and explicit when its own header named it or when dotted keys
// made it in a section that a later header has closed.
namespace toml {

class Definitions {
public:
  Definitions();
  ~Definitions();

  // Tests one expression against the rules and records what it defines. A
  // breach is an error whose text begins "toml: " and names the key part at
  // which it was found.
  Status check(const Expression& expression);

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

  void reset();
  uint32_t find(uint32_t parent, std::string_view name) const;
  uint32_t create(uint32_t parent, std::string_view name, Kind kind, bool isExplicit);
  void forgetChildren(uint32_t node);
  void closeSection();

  Status checkTable(std::span<const std::string_view> key);
  Status checkArrayTable(std::span<const std::string_view> key);
  Status checkHeaderPath(std::span<const std::string_view> inner, uint32_t& parent);
  Status checkKeyValue(uint32_t parent, std::span<const std::string_view> key,
                       const Expression& expression, const Value& value, size_t depth);
  Status checkContents(const Expression& expression, const Value& value, size_t depth);

  static std::string_view kindName(Kind kind);

  NodeStore<Node> nodes_;
  std::vector<uint32_t> free_;
  KeyIndex index_;
  uint32_t current_ = 0;  // the table of the last header; the root before
  std::vector<uint32_t> dottedInSection_;
  // Inline tables are tested on their own, each with fresh definitions; the
  // outermost definitions keep one set per nesting depth for reuse.
  Definitions* outermost_ = this;
  std::vector<std::unique_ptr<Definitions>> inlineTables_;
};

}  // namespace toml
