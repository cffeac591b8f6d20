#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace toml {

// Numbered nodes kept in fixed blocks. Unlike a vector it never moves what it
// holds to grow, so a store of millions of nodes never needs twice its size
// for a moment, and references to nodes stay valid while it grows.
template <class T>
class NodeStore {
public:
  T& operator[](uint32_t i) { return blocks_[i >> blockBits][i & blockMask]; }
  const T& operator[](uint32_t i) const { return blocks_[i >> blockBits][i & blockMask]; }
  uint32_t size() const { return size_; }

  uint32_t push_back(const T& value) {
    if ((size_ >> blockBits) >= blocks_.size()) blocks_.push_back(std::make_unique<T[]>(blockSize));
    (*this)[size_] = value;
    return size_++;
  }

  // Forgets every node; the blocks stay for reuse.
  void clear() { size_ = 0; }

private:
  static constexpr uint32_t blockBits = 10;
  static constexpr uint32_t blockSize = 1u << blockBits;
  static constexpr uint32_t blockMask = blockSize - 1;

  std::vector<std::unique_ptr<T[]>> blocks_;
  uint32_t size_ = 0;
};

}  // namespace toml
