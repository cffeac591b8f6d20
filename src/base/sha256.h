#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// SHA-256 and HMAC-SHA-256, for what must be told apart without being kept:
// whether a unit's secret values are those that were issued, by a keyed
// digest that a reader without the key cannot test guesses against.
using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
  Sha256();
  void add(std::string_view bytes);
  Sha256Digest finish();

private:
  void block(const uint8_t* p);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingSize_ = 0;
  uint64_t length_ = 0;
};

Sha256Digest sha256(std::string_view bytes);
Sha256Digest hmacSha256(std::string_view key, std::string_view message);
