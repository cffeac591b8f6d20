#include "toml/key_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Few distinct hashes make long probe runs; hashes near the top of the range
// make runs that wrap around the end of the table, where erasing has to shift
// members back across the wrap.
struct Case {
  const char* Name;
  uint32_t (*Hash)(uint32_t node);
};

const Case cases[] = {
    {"spread", [](uint32_t n) { return toml::KeyIndex::hash(n % 17, std::to_string(n)); }},
    {"colliding", [](uint32_t n) { return n % 5; }},
    {"wrapping", [](uint32_t n) { return UINT32_MAX - n % 3; }},
};

TEST(TomlKeyIndex, FindsWhatRemainsAfterErasures) {
  constexpr uint32_t count = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    toml::KeyIndex index;
    for (uint32_t n = 0; n < count; ++n) index.insert(c.Hash(n), n);
    std::vector<bool> present(count, true);
    for (uint32_t n = 0; n < count; n += 3) {
      index.erase(c.Hash(n), n);
      present[n] = false;
    }
    for (uint32_t n = 0; n < count; ++n) {
      const uint32_t found = index.find(c.Hash(n), [&](uint32_t m) { return m == n; });
      EXPECT_EQ(found, present[n] ? n : UINT32_MAX) << "node " << n;
    }
    // Erased nodes' places are taken again.
    for (uint32_t n = 0; n < count; n += 3) index.insert(c.Hash(n), n);
    for (uint32_t n = 0; n < count; ++n)
      EXPECT_EQ(index.find(c.Hash(n), [&](uint32_t m) { return m == n; }), n) << "node " << n;
  }
}

}  // namespace
