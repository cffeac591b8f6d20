#include "output/output_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// A stream below that takes nothing until it is let go, as a pipe that
// nobody reads.
class HeldStream final : public OutputStream {
public:
  void write(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    ++Writes;
    moved_.notify_all();
    moved_.wait(lock, [this] { return !held_; });
    Data += bytes;
  }
  // Until the queue's thread is in a write.
  void awaitWrite() {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [this] { return Writes > 0; });
  }
  void letGo() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    moved_.notify_all();
  }
  std::string data() {
    const std::lock_guard lock(mutex_);
    return Data;
  }

  int Writes = 0;

private:
  std::mutex mutex_;
  std::condition_variable moved_;
  bool held_ = true;
  std::string Data;
};

// Writers never wait on the stream below. While it takes nothing, lines that
// may give way are left out once the queue holds its room's worth, the rest
// are kept (up to their own bound), and the count of what was left out is
// told once the stream moves again; what it takes comes in order.
TEST(OutputQueue, AStreamThatIsNotReadHoldsUpNoWriter) {
  HeldStream below;
  std::vector<uint64_t> told;
  std::mutex toldMutex;
  OutputQueue queue(below, {.Room = 10, .Kept = 30}, [&](uint64_t n) {
    const std::lock_guard lock(toldMutex);
    told.push_back(n);
  });
  queue.write("first\n");  // taken by the thread, which then waits below
  below.awaitWrite();
  queue.writeIfRoom("relay1\n");      // nothing waits behind the write: in
  queue.write("result\n");            // kept
  queue.writeIfRoom("r2\n");          // 7 + 7 wait, the room is 10: left out
  queue.write(std::string(20, 'x'));  // 6 + 7 + 7 + 20 > 30: left out
  EXPECT_FALSE(queue.drain(50ms)) << "a stream that takes nothing is not waited for";
  below.letGo();
  EXPECT_TRUE(queue.drain(5s));
  EXPECT_EQ(below.data(), "first\nrelay1\nresult\n");
  queue.writeIfRoom(std::string(50, 'y'));  // longer than the room, but the queue is empty
  EXPECT_TRUE(queue.drain(5s));
  EXPECT_EQ(below.data(), "first\nrelay1\nresult\n" + std::string(50, 'y'));
  const std::lock_guard lock(toldMutex);
  EXPECT_EQ(told, std::vector<uint64_t>{2});
}

// Whatever gathered while the stream below was busy goes down in one write.
TEST(OutputQueue, GathersWhatWaits) {
  HeldStream below;
  OutputQueue queue(below, {}, nullptr);
  queue.write("a");
  below.awaitWrite();
  for (int i = 0; i < 100; ++i) queue.writeIfRoom("line\n");
  below.letGo();
  EXPECT_TRUE(queue.drain(5s));
  EXPECT_EQ(below.Writes, 2);
  EXPECT_EQ(below.data().size(), 1 + 100 * 5u);
}

}  // namespace
