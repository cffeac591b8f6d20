#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

// The ports a process holds open, kept where a stop can find them: a signal
// handler, or Windows' console control handler on a thread of its own, gives
// each one back before the process ends. So that this works inside a signal
// handler, the table is a fixed array whose slots change hands through
// lock-free atomics alone: no allocation, no lock.
//
// A slot goes Free -> Filling (its owner fills the record) -> Held (a stop
// may release it). The owner takes it back to Free when it closes the port.
// A stop takes it from Held to Releasing and, once done, to Released, where
// it stays until its owner sees that, so that the port is not closed twice.
template <class Record, size_t Size>
class PortReleaseTable {
  enum State : int { Free, Filling, Held, Releasing, Released };
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may use lock-free atomics only");

public:
  // An open port's place in the table, given back with the object.
  class Entry {
  public:
    Entry() = default;
    Entry(Entry&& other) noexcept
        : table_(std::exchange(other.table_, nullptr)), slot_(std::exchange(other.slot_, 0)) {}
    Entry& operator=(Entry&& other) noexcept {
      if (this != &other) {
        (void)leave();
        table_ = std::exchange(other.table_, nullptr);
        slot_ = std::exchange(other.slot_, 0);
      }
      return *this;
    }
    ~Entry() { (void)leave(); }

    // Whether the port has a place: not when the table was full, nor after
    // leave().
    bool holds() const { return table_ != nullptr; }
    Record& record() { return table_->slots_[slot_].Held; }

    // Whether a stop has taken the port, or is taking it.
    bool released() const {
      if (!table_) return false;
      const int state = table_->slots_[slot_].State.load();
      return state == Releasing || state == Released;
    }

    // Gives the place back as the owner closes the port. False when a stop
    // has released the port: it is closed already.
    bool leave() {
      if (!table_) return true;
      auto& state = table_->slots_[std::exchange(slot_, 0)].State;
      table_ = nullptr;
      int expected = Held;
      if (state.compare_exchange_strong(expected, Free)) return true;
      // A release on another thread is still at work.
      while (state.load() == Releasing) {
      }
      state.store(Free);
      return false;
    }

  private:
    friend class PortReleaseTable;
    Entry(PortReleaseTable* table, size_t slot) : table_(table), slot_(slot) {}

    PortReleaseTable* table_ = nullptr;
    size_t slot_ = 0;
  };

  // Enters an open port: `fill` fills its record before a stop can see it.
  // With every slot taken the entry holds nothing, and a stop leaves that
  // port to the system.
  template <class Fill>
  Entry enter(Fill&& fill) {
    for (size_t i = 0; i < Size; ++i) {
      int expected = Free;
      if (!slots_[i].State.compare_exchange_strong(expected, Filling)) continue;
      fill(slots_[i].Held);
      slots_[i].State.store(Held);
      return Entry(this, i);
    }
    return Entry();
  }

  // Calls release(record) once for each held port. Safe in a signal handler
  // when `release` is.
  template <class Release>
  void releaseAll(Release&& release) {
    for (auto& slot : slots_) {
      int expected = Held;
      if (!slot.State.compare_exchange_strong(expected, Releasing)) continue;
      release(slot.Held);
      slot.State.store(Released);
    }
  }

private:
  struct Slot {
    std::atomic<int> State{Free};
    Record Held{};
  };
  std::array<Slot, Size> slots_{};
};
