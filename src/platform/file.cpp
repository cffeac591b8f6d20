/*
 * Reads bytes from a callback into one string under a fixed bound. A reported size past the limit
 * fails before any read; otherwise the buffer doubles as it fills, up to one byte over the limit.
 * The callback's 0 ends the read, and its error is wrapped with the step and the path.
 */
#include "platform/file.h"

#include <algorithm>

namespace {

std::string sizeText(size_t bytes) {
  constexpr size_t mebibyte = size_t{1} << 20;
  if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Expected<std::string> readBounded(const std::string& path, uint64_t sizeHint, size_t maxBytes,
                                  const std::function<Expected<size_t>(std::span<char>)>& readSome) {
  const auto tooLarge = [&] {
    return fail(Error("read " + path, Error("file is larger than the limit of " + sizeText(maxBytes))));
  };
  if (sizeHint > maxBytes) return tooLarge();

  // One byte more than the limit allows tells a file that goes past it.
  const size_t ceiling = maxBytes + 1;
  std::string data;
  // With a size of 10 the buffer gets 11 bytes, leaving room for the read that returns 0 without
  // regrowing.
  data.resize(static_cast<size_t>(std::min<uint64_t>(ceiling, sizeHint > 0 ? sizeHint + 1 : 64 * 1024)));
  size_t size = 0;
  for (;;) {
    if (size == data.size()) {
      if (size >= ceiling) return tooLarge();
      data.resize(std::min(ceiling, size * 2));
    }
    auto n = readSome(std::span<char>(data.data() + size, data.size() - size));
    if (!n) return fail(Error("read " + path, std::move(n.error())));
    if (*n == 0) break;
    size += *n;
  }
  if (size > maxBytes) return tooLarge();
  data.resize(size);
  return data;
}
