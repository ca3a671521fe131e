#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ml {

// An error is the text that is logged for it. Wrapping prefixes the name of the failed step,
// so the text reads from the outermost step to the root cause.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

inline Error wrapError(std::string_view step, const Error& cause) {
  return Error{std::string(step) + cause.message};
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

}  // namespace ml
