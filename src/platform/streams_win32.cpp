#include "platform/streams.h"

#include <windows.h>

namespace {

class HandleStream final : public OutputStream {
public:
  explicit HandleStream(DWORD which) : which_(which) {}
  void write(std::string_view bytes) override {
    HANDLE h = GetStdHandle(which_);
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
        return;
      bytes.remove_prefix(written);
    }
  }

private:
  DWORD which_;
};

}  // namespace

OutputStream& standardOutput() {
  static HandleStream stream(STD_OUTPUT_HANDLE);
  return stream;
}

OutputStream& standardError() {
  static HandleStream stream(STD_ERROR_HANDLE);
  return stream;
}

void ignoreBrokenPipes() {}
