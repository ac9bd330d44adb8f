#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// An error of program code: a message and an optional cause. Text() renders the chain the way
// Go-style wrapping does ("outer: inner").
// Const methods may be called concurrently; anything else needs external synchronization.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& Message() const { return message_; }
  // Returns null when the error has no cause.
  const Error* Cause() const { return cause_.get(); }

  // The message followed by ": " and the cause's text, for every cause in the chain.
  std::string Text() const {
    std::string out = message_;
    for (const Error* c = Cause(); c != nullptr; c = c->Cause()) {
      out += ": ";
      out += c->Message();
    }
    return out;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Either a value or an Error. A Result made from an Error is not ok().
// Const methods may be called concurrently; anything else needs external synchronization.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that yields nothing but may fail.
// Const methods may be called concurrently; anything else needs external synchronization.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return Status(); }

}  // namespace base
