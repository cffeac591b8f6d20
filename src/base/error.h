#pragma once

#include <expected>
#include <memory>
#include <string>

// A failure as a value. An error has its own text and, where it wraps a
// failure from below, that failure as its cause; its full message is then
// "text: cause".
//
// Errors that callers branch on carry a domain and a code: the serial layer
// marks a port that the system closed under a read with code 10, and the
// reader reopens the port only for that.
enum class ErrorDomain {
  General,
  System,      // Code is the operating system's error code
  SerialPort,  // Code is one of the serial layer's codes
};

class Error {
public:
  Error() = default;
  explicit Error(std::string text) : Text(std::move(text)) {}
  Error(std::string text, Error cause)
      : Text(std::move(text)),
        Cause(std::make_shared<const Error>(std::move(cause))) {}

  static Error system(int code, std::string text) {
    Error e(std::move(text));
    e.Domain = ErrorDomain::System;
    e.Code = code;
    return e;
  }

  // The own text, then ": " and the cause's message, down the chain.
  std::string message() const;

  std::string Text;
  std::shared_ptr<const Error> Cause;
  ErrorDomain Domain = ErrorDomain::General;
  int Code = 0;
};

template <class T>
using Expected = std::expected<T, Error>;

// An operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
