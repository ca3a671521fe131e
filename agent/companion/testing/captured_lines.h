#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/companion/log.h"

namespace ml::companion::testing {

// A whole log line as the companion writes it, its message put together from `parts`.
template <class... Parts>
std::string logged(const Parts&... parts) {
  std::string line(kLogTag);
  (line.append(std::string_view(parts)), ...);
  return line;
}

// The simulated desktop's transcript line of a notification, its body put together from `parts`;
// for texts that need no JSON escape.
template <class... Parts>
std::string notified(std::string_view title, const Parts&... parts) {
  std::string line = "[desktop] notification \"" + std::string(title) + "\" \"";
  (line.append(std::string_view(parts)), ...);
  return line + "\"";
}

// Keeps every line written, for a test to read back; safe to write from several threads.
class CapturedLines final : public LineSink {
 public:
  void writeLine(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ml::companion::testing
