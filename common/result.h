#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ml {

// What went wrong, in the terms a caller decides on. The text says the rest, for the log.
enum class ErrorKind {
  unreachable,  // the peer or file could not be reached or opened
  timeout,      // the peer did not answer in time
  malformed,    // what was read breaks its format or rules
  status,       // the peer answered, with a failure status
  cancelled,    // the program is stopping, and the call ended early
  system,       // a call to the operating system or a library failed
};

// The kind and the text that is logged for it. Wrapping prefixes the name of the failed step
// and keeps the kind, so the text reads from the outermost step to the root cause.
struct Error {
  ErrorKind kind;
  std::string text;

  bool operator==(const Error&) const = default;
};

inline Error wrapError(std::string_view step, const Error& cause) {
  return Error{cause.kind, std::string(step) + cause.text};
}

// A value or the error that prevented it. Dropping one unread would drop its error unseen.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const Error& error() const { return std::get<Error>(state_); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> state_;
};

// Success, or the error that prevented it: for calls that produce nothing else.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace ml
