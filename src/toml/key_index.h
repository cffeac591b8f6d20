#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace toml {

// A hash index from (parent node, key part) to a node, for trees whose nodes
// the caller keeps. It holds only node numbers and hashes, a few bytes per key,
// because documents may hold millions of keys: a standard hash map, with a
// node of its own per key, doubled both the time and the memory of decoding.
class KeyIndex {
public:
  // Keyed with a secret drawn anew for each run of the program: the keys of
  // a document come from outside, and keys chosen to share their hashes
  // under a known function would make every insertion walk past nearly all
  // the others (a 1 MiB file took 15 s).
  static uint32_t hash(uint32_t parent, std::string_view name);

  // The node with this hash for which `same(node)` holds, or UINT32_MAX.
  template <class Same>
  uint32_t find(uint32_t h, Same same) const {
    if (slots_.empty()) return UINT32_MAX;
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.Node == 0) return UINT32_MAX;
      if (s.Hash == h && same(s.Node - 1)) return s.Node - 1;
    }
  }

  void insert(uint32_t h, uint32_t node) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(h, node + 1);
    ++count_;
  }

  void erase(uint32_t h, uint32_t node) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i].Node != node + 1) i = (i + 1) & mask;
    // Shift later members of the probe run back into the hole.
    for (size_t j = (i + 1) & mask; slots_[j].Node != 0; j = (j + 1) & mask) {
      const size_t home = slots_[j].Hash & mask;
      const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (between) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
  }

private:
  struct Slot {
    uint32_t Hash = 0;
    uint32_t Node = 0;  // the node's number plus one; 0 marks a free slot
  };

  void place(uint32_t h, uint32_t stored) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i].Node != 0) i = (i + 1) & mask;
    slots_[i] = Slot{h, stored};
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 16 : old.size() * 2);
    for (const Slot& s : old)
      if (s.Node != 0) place(s.Hash, s.Node);
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace toml
