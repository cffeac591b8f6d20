#include "toml/key_index.h"

#include <chrono>
#include <cstring>
#include <memory>

namespace toml {

namespace {

struct HashKey {
  uint64_t K0, K1;
};

uint64_t splitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The run's secret: the clocks at the first use and where the system placed
// the stack, the heap and the code, which differ from run to run. A file
// written in advance cannot know them; nothing more is asked of them.
HashKey drawKey() {
  const auto heap = std::make_unique<char>();
  uint64_t state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  state ^= static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  state ^= reinterpret_cast<uintptr_t>(&state) << 1;
  state ^= reinterpret_cast<uintptr_t>(heap.get()) << 17;
  state ^= reinterpret_cast<uintptr_t>(&drawKey) << 33;
  const uint64_t k0 = splitMix(state);
  return {k0, splitMix(state)};
}

const HashKey& processKey() {
  static const HashKey key = drawKey();
  return key;
}

uint64_t rotate(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3: one compression round per word, three to finish.
struct Sip {
  explicit Sip(const HashKey& k)
      : V0(k.K0 ^ 0x736f6d6570736575ull),
        V1(k.K1 ^ 0x646f72616e646f6dull),
        V2(k.K0 ^ 0x6c7967656e657261ull),
        V3(k.K1 ^ 0x7465646279746573ull) {}

  void round() {
    V0 += V1;
    V1 = rotate(V1, 13) ^ V0;
    V0 = rotate(V0, 32);
    V2 += V3;
    V3 = rotate(V3, 16) ^ V2;
    V0 += V3;
    V3 = rotate(V3, 21) ^ V0;
    V2 += V1;
    V1 = rotate(V1, 17) ^ V2;
    V2 = rotate(V2, 32);
  }
  void word(uint64_t m) {
    V3 ^= m;
    round();
    V0 ^= m;
  }
  uint64_t finish() {
    V2 ^= 0xff;
    round();
    round();
    round();
    return V0 ^ V1 ^ V2 ^ V3;
  }

  uint64_t V0, V1, V2, V3;
};

}  // namespace

// The message is the parent's number as one word, then the name.
uint32_t KeyIndex::hash(uint32_t parent, std::string_view name) {
  Sip sip(processKey());
  sip.word(parent);
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t m;
    std::memcpy(&m, name.data() + i, 8);  // the byte order only has to be the same within a run
    sip.word(m);
  }
  uint64_t last = static_cast<uint64_t>(name.size() + 8) << 56;
  for (size_t j = 0; i + j < name.size(); ++j) last |= uint64_t{static_cast<unsigned char>(name[i + j])} << (8 * j);
  sip.word(last);
  return static_cast<uint32_t>(sip.finish());
}

}  // namespace toml
