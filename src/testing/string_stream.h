#pragma once

#include <string>
#include <string_view>

#include "platform/streams.h"

// A stream that keeps what is written to it, and how many writes it took;
// tests put it where standard output or standard error would be.
class StringStream final : public OutputStream {
public:
  void write(std::string_view bytes) override {
    Data += bytes;
    ++Writes;
  }
  std::string Data;
  int Writes = 0;
};
