#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace ml::testing {

// Collects the lines a logger writes, from any thread.
class CapturedLog final : public LineSink {
 public:
  void writeLine(std::string_view line) override {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    changed_.notify_all();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Lines holding `text`, after waiting (up to a generous limit) until at least `count` exist.
  std::vector<std::string> waitForLines(std::string_view text, std::size_t count = 1) const {
    std::unique_lock lock(mutex_);
    std::vector<std::string> matching;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      matching.clear();
      std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(matching),
                   [&](const std::string& line) { return line.find(text) != std::string::npos; });
      return matching.size() >= count;
    });
    return matching;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace ml::testing
