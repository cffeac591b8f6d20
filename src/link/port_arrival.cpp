/*
 * Gives a watch that learns of no arrivals: each wait sleeps its full timeout and returns false.
 */
#include "link/port_arrival.h"

#include <thread>

namespace {

class PauseOnly final : public ArrivalWatch {
public:
  bool wait(std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
    return false;
  }
};

}  // namespace

std::unique_ptr<ArrivalWatch> pauseOnlyWatch() { return std::make_unique<PauseOnly>(); }
