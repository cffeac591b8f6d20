/*
 * Writes to a HandleStream over a pipe and compares the bytes that come out at the other end.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/handle_stream_win32.h"

namespace {

// Both ends of an anonymous pipe, closed when done.
struct Pipe {
  Pipe() { EXPECT_TRUE(CreatePipe(&Read, &Write, nullptr, 1 << 16)); }
  ~Pipe() {
    CloseHandle(Read);
    if (Write) CloseHandle(Write);
  }
  // The write end is closed first, as ReadFile would otherwise wait for more once the pipe is
  // empty.
  std::string drain() {
    CloseHandle(Write);
    Write = nullptr;
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(Read, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }
  HANDLE Read = nullptr, Write = nullptr;
};

TEST(HandleStream, RedirectedStreamGetsTheBytesUnchanged) {
  Pipe pipe;
  HandleStream stream(pipe.Write);
  EXPECT_FALSE(stream.isConsole());
  // The character C3 A9 is split across two writes, and FF is never valid UTF-8, so a conversion
  // would show.
  stream.write("caf\xC3");
  stream.write("\xA9 \xFF\r\n");
  EXPECT_EQ(pipe.drain(), "caf\xC3\xA9 \xFF\r\n");
}

}  // namespace
