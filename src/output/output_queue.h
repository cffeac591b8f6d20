#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/streams.h"

// A stream that its writers never wait on: what they write is queued, and a
// thread of the queue's own hands it on to the stream below, which may block
// for as long as it likes (a pipe that nobody reads, a terminal held with
// Ctrl-S). A program that serves several devices at once writes through one,
// so that a stream that is not read holds up no device.
//
// The queue is bounded. A writeIfRoom() is left out, and counted, while
// `Limits::Room` bytes or more wait behind the write in progress; a write()
// is kept up to `Limits::Kept` bytes in all, so that a stream that moves at
// all gets every result line and the summary, and memory stays bounded when
// it never moves.
class OutputQueue final : public OutputStream {
public:
  struct Limits {
    size_t Room = 256 * 1024;
    size_t Kept = 4 * 1024 * 1024;
  };

  // `below` must outlive the queue. `dropped` is called on the queue's
  // thread with the count of writes left out, once the stream below has
  // taken bytes again after them.
  OutputQueue(OutputStream& below, Limits limits, std::function<void(uint64_t)> dropped);
  // Waits for the queue's thread, which waits for the stream below: a
  // program whose stream may never move ends without destroying it.
  ~OutputQueue() override;
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  void write(std::string_view bytes) override { put(bytes, false); }
  void writeIfRoom(std::string_view bytes) override { put(bytes, true); }

  // Waits until the stream below has taken everything queued, for `limit`
  // at most; whether it has.
  bool drain(std::chrono::milliseconds limit);

private:
  void put(std::string_view bytes, bool ifRoom);
  void run();

  OutputStream& below_;
  const Limits limits_;
  std::function<void(uint64_t)> dropped_;
  std::mutex mutex_;
  std::condition_variable ready_, drained_;
  std::string queued_;   // what the thread has yet to take
  size_t inFlight_ = 0;  // what it took and is handing on
  uint64_t left_ = 0;    // writes left out since the stream last moved
  bool closing_ = false;
  std::thread thread_;
};

// Standard output and standard error behind queues of their own, made at
// the first call and kept for the life of the process: for a program that
// must wait on neither. What a stream left out is told in the log once the
// stream moves again.
struct QueuedStandardStreams {
  OutputQueue& Out;
  OutputQueue& Err;
};
QueuedStandardStreams queuedStandardStreams();

// How long a program, as it ends, waits for its queued output to be taken:
// a stream that nobody reads must not keep it from ending.
inline constexpr std::chrono::seconds outputDrainLimit{2};

// Waits until both queues have handed on what they hold, for `limit` at
// most in all; nothing to wait for when they were never made.
void drainStandardStreams(std::chrono::milliseconds limit);
