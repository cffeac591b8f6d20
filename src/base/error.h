#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

// A failure as a value. An error has its own text and, where it wraps a
// failure from below, that failure as its cause; its full message is then
// "text: cause".
//
// An error that callers branch on carries a code as well: the operating
// system's code in the system category, or a layer's own code in that
// layer's category (the serial layer marks a port closed under a read, which
// the reader answers by reopening it).
class Error {
public:
  explicit Error(std::string text, std::error_code code = {}) : Text(std::move(text)), Code(code) {}
  Error(std::string text, Error cause, std::error_code code = {})
      : Text(std::move(text)), Code(code), Cause(std::make_shared<const Error>(std::move(cause))) {}

  // The own text, then ": " and the cause's message, down the chain.
  std::string message() const;

  std::string Text;
  std::error_code Code;
  std::shared_ptr<const Error> Cause;
};

template <class T>
using Expected = std::expected<T, Error>;

// An operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
