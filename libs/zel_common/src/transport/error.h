// Error values of the network transport.
//
// Every transport operation returns a `Result<T>`: the value, or an `Error`
// carrying a kind and the English text that callers log or show. Expected
// failures (peer closed, time-outs, refused connections) are values, never
// exceptions.
#pragma once

#include <boost/system/error_code.hpp>

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace zel::transport {

enum class ErrorKind {
  InvalidInput,  // the caller's data cannot be sent ("Overflow")
  InvalidData,   // the peer sent something unreadable ("Too big packet")
  TimedOut,      // "deadline has elapsed"
  WriteZero,     // the transport accepted no bytes
  Io,            // an operating-system or library I/O error
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;

  static Error io(const boost::system::error_code& ec) { return {ErrorKind::Io, ec.message()}; }
  static Error timed_out() { return {ErrorKind::TimedOut, "deadline has elapsed"}; }
  static Error other(std::string text) { return {ErrorKind::Other, std::move(text)}; }
};

// A value or an error. Access to the wrong alternative is a programming error.
template <typename T>
class [[nodiscard]] Result {
 public:
  // An empty error; the runtime needs results to be default-constructible.
  Result() : v_(std::in_place_index<1>, Error{}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

struct Ok {};
using Status = Result<Ok>;

}  // namespace zel::transport
