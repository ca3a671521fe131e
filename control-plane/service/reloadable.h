#pragma once

// A value that a reload replaces while requests read it: each reader keeps the one it took for
// as long as it holds it, so a request in flight finishes with the value it started with.

#include <memory>
#include <mutex>
#include <utility>

namespace ml::cp {

template <class T>
class Reloadable {
 public:
  explicit Reloadable(T value) : value_(std::make_shared<const T>(std::move(value))) {}

  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void replace(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mutex_);
    value_.swap(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace ml::cp
