#pragma once

// How every program logs: a Logger puts the program's mark before each message, a fixed tag
// (the companion) or the local time (the daemon, the control plane), and hands the whole line to
// a LineSink, a descriptor in the programs and a capture in tests.

#include <mutex>
#include <optional>
#include <string_view>

namespace ml {

// Where whole lines go. Lines may come from several threads.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes one whole line; the line break is added here.
  virtual void writeLine(std::string_view line) = 0;
};

// Each line leaves in one series of writes under a lock, so lines from threads never interleave,
// and reaches a file or pipe at once.
class DescriptorSink final : public LineSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  void writeLine(std::string_view line) override;

 private:
  int fd_;
  std::mutex mutex_;
};

class Logger {
 public:
  // Lines begin with the local time: "2026/12/15 09:30:00 message".
  explicit Logger(LineSink& sink) : sink_(sink) {}
  // Lines begin with `tag`, which outlives the logger: "[companion] message".
  Logger(LineSink& sink, std::string_view tag) : sink_(sink), tag_(tag) {}

  void log(std::string_view message) const;

 private:
  LineSink& sink_;
  std::optional<std::string_view> tag_;
};

}  // namespace ml
