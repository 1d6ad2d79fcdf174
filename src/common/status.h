// Errors as values at the boundaries to MySQL, Redis, RPC and HTTP.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kelmoadmin {

// What Status::Ok() gives: success, as a type of its own, so that a Result
// can refuse to be made from it (a success that carries no value).
struct OkStatus {};

// An error text, or nothing for success. A caller that gets one reads it:
// dropping it unread is a warning, so an error in CI. A deliberate drop is
// written `(void)`, with a comment that says why nothing is lost.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(OkStatus) {}  // NOLINT: implicit by design
  static OkStatus Ok() { return {}; }
  static Status Error(std::string msg) {
    Status s;
    s.failed_ = true;
    s.msg_ = std::move(msg);
    return s;
  }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return msg_; }

 private:
  bool failed_ = false;
  std::string msg_;
};

// A value, or the error that kept it from being made; like Status, it is
// read by its caller.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A failed result. A Status that holds no error makes no value either: the
  // result fails with a text that says so, never with an empty error.
  Result(Status error)  // NOLINT
      : status_(error.ok() ? Status::Error("internal error: result made from a success without a value")
                           : std::move(error)) {}
  // Result<T>{Status::Ok()} would be a failure that looks like success.
  Result(OkStatus) = delete;
  static Result Error(std::string msg) { return Result(Status::Error(std::move(msg))); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  const std::string& error() const { return status_.message(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace kelmoadmin
