#include "platform/handle_stream_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Both ends of an anonymous pipe, closed when done.
struct Pipe {
  Pipe() { EXPECT_TRUE(CreatePipe(&Read, &Write, nullptr, 1 << 16)); }
  ~Pipe() {
    CloseHandle(Read);
    if (Write) CloseHandle(Write);
  }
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
  stream.write("caf\xC3");
  stream.write("\xA9 \xFF\r\n");
  EXPECT_EQ(pipe.drain(), "caf\xC3\xA9 \xFF\r\n");
}

// Some launchers hand a child its streams as pipes in no-wait mode, where a
// write takes only what fits, possibly nothing (under Wine all or nothing).
// The reader here comes late and then takes only what is there, never
// waiting in a read; every byte must still arrive, in order.
TEST(HandleStream, NoWaitPipeLosesNothing) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(write, &mode, nullptr, nullptr));

  std::string sent;
  for (int i = 0; sent.size() < 1'000'000; ++i) sent += "line " + std::to_string(i) + "\n";
  std::string received;
  std::thread reader([&] {
    Sleep(300);
    const DWORD deadline = GetTickCount() + 60'000;
    std::string buf(65536, '\0');
    while (received.size() < sent.size() && GetTickCount() < deadline) {
      DWORD available = 0, n = 0;
      if (!PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        Sleep(1);
        continue;
      }
      if (!ReadFile(read, buf.data(), available < buf.size() ? available : DWORD(buf.size()), &n, nullptr)) break;
      received.append(buf.data(), n);
    }
  });
  {
    HandleStream stream(write);
    stream.write(sent.substr(0, 100));
    stream.write(sent.substr(100));
  }
  reader.join();
  CloseHandle(write);
  CloseHandle(read);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

}  // namespace
