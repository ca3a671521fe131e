#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ml::agentd {

// Writes time-stamped lines ("2026/12/15 09:30:00 message"). Each line reaches the sink whole,
// so lines from concurrent tasks never interleave.
class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Writes to standard error.
  Logger();
  explicit Logger(Sink sink) : sink_(std::move(sink)) {}

  void log(std::string_view message) const;

 private:
  Sink sink_;
};

}  // namespace ml::agentd
