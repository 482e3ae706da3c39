// Error values: a German message meant for the user, plus the cause it wraps.
//
// Functions return Status (success or an Error) or Result<T> (a value or an
// Error). Nothing is thrown across modules. An Error's message() is shown to
// the user unchanged; cause() keeps the underlying failure reachable, and
// code() lets callers tell special failures (a cancellation, say) apart.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace orv {

enum class ErrorCode {
  kOther,
  kCancelled,  // the work was stopped on purpose (a user's stop, shutdown)
  kNotFound,   // the named thing does not exist
  kInvalid,    // the input was refused
};

class Error {
 public:
  explicit Error(std::string message, ErrorCode code = ErrorCode::kOther)
      : message_(std::move(message)), code_(code) {}

  // The message with the cause's text in place of "{}"; the cause is kept.
  template <typename... Args>
  static Error Wrap(const Error& cause, fmt::format_string<const std::string&, Args...> format,
                    Args&&... args) {
    Error e(fmt::vformat(fmt::string_view(format), fmt::make_format_args(cause.message(), args...)),
            cause.code_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any cause in its chain carries `code`.
  bool Is(ErrorCode code) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->code_ == code) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorCode code_;
  std::shared_ptr<const Error> cause_;
};

// Success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  static Status OK() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }
  // The message, or an empty text on success.
  std::string message() const { return ok() ? std::string() : error_->message(); }

 private:
  std::optional<Error> error_;
};

// A value of type T, or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status() : Status(error()); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

// An Error from the current errno, prefixed with what was being done.
Error ErrnoError(const std::string& what);

}  // namespace orv
