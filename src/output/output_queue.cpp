#include "output/output_queue.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "output/log.h"

OutputQueue::OutputQueue(OutputStream& below, Limits limits, std::function<void(uint64_t)> dropped)
    : below_(below), limits_(limits), dropped_(std::move(dropped)), thread_([this] { run(); }) {}

OutputQueue::~OutputQueue() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void OutputQueue::put(std::string_view bytes, bool ifRoom) {
  {
    const std::lock_guard lock(mutex_);
    // The room is for what waits behind the write in progress: a long line
    // on its way down does not shut out the next, and a line longer than
    // the room still goes in when the stream keeps up.
    if (ifRoom ? queued_.size() >= limits_.Room : queued_.size() + inFlight_ + bytes.size() > limits_.Kept) {
      ++left_;
      return;
    }
    queued_.append(bytes);
  }
  ready_.notify_one();
}

bool OutputQueue::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return queued_.empty() && inFlight_ == 0; });
}

// Everything queued goes down in one write: a flood of lines costs one call
// of the stream below for whatever gathered while the last one ran.
void OutputQueue::run() {
  std::string taking;
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;
    taking.swap(queued_);
    queued_.clear();
    inFlight_ = taking.size();
    lock.unlock();
    below_.write(taking);
    lock.lock();
    inFlight_ = 0;
    const uint64_t left = std::exchange(left_, 0);
    if (queued_.empty()) drained_.notify_all();
    if (left > 0 && dropped_) {
      lock.unlock();
      dropped_(left);
      lock.lock();
    }
  }
}

namespace {

std::atomic<QueuedStandardStreams*> madeStreams{nullptr};

}  // namespace

QueuedStandardStreams queuedStandardStreams() {
  // Never destroyed: their threads may wait for ever on a stream that
  // nobody reads, and the process ends without them.
  static QueuedStandardStreams* streams = [] {
    auto* out = new OutputQueue(standardOutput(), {}, [](uint64_t left) {
      logWarning().msgf("Standard output fell behind: %s lines were left out", {std::to_string(left)});
    });
    auto* err = new OutputQueue(standardError(), {}, [](uint64_t left) {
      logWarning().msgf("Standard error fell behind: %s log entries were left out", {std::to_string(left)});
    });
    return new QueuedStandardStreams{*out, *err};
  }();
  madeStreams = streams;
  return *streams;
}

void drainStandardStreams(std::chrono::milliseconds limit) {
  QueuedStandardStreams* streams = madeStreams;
  if (!streams) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  (void)streams->Out.drain(left());
  (void)streams->Err.drain(left());
}
