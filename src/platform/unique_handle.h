#pragma once

#include <utility>

// A system handle closed with its owner. `Traits` says what the handle is:
//
//   struct Traits {
//     using Handle = ...;
//     static Handle none();            // the value that holds nothing
//     static bool valid(Handle);       // whether a value is a handle
//     static bool close(Handle);       // false when the system's close fails
//   };
template <class Traits>
class UniqueHandle {
public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { (void)reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      (void)reset();
      handle_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return Traits::valid(handle_); }
  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, Traits::none()); }

  // Closes the handle once; false, with the system's error set, when the
  // close fails. Closing no handle succeeds.
  bool reset() {
    if (!valid()) return true;
    return Traits::close(release());
  }

private:
  Handle handle_ = Traits::none();
};
