/*
 * Implements the wait as a timed sleep on a condition variable that wake() can cut short.
 */
#include "discovery/port_arrival.h"

#include <condition_variable>
#include <mutex>

namespace {

class PauseOnly final : public ArrivalWatch {
public:
  bool wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, timeout, [this] { return wake_; });
    // Cleared under the lock, so several wakes before a wait end just that one wait.
    wake_ = false;
    return false;
  }
  void wake() override {
    {
      const std::lock_guard lock(mutex_);
      wake_ = true;
    }
    woken_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

}  // namespace

std::unique_ptr<ArrivalWatch> pauseOnlyWatch() { return std::make_unique<PauseOnly>(); }
