#pragma once

#include <string_view>

namespace ml::companion {

// Where the companion's output lines go: standard output in the program, a capture in tests.
// Both the main thread and the discovery thread write lines.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes one whole line; the line break is added here.
  virtual void writeLine(std::string_view line) = 0;
};

// Each line leaves in one write, so lines from two threads never interleave, and reaches a
// file or pipe at once.
class StdoutSink final : public LineSink {
 public:
  void writeLine(std::string_view line) override;
};

// A log line: "[companion] " followed by the message.
void logLine(LineSink& sink, std::string_view message);

}  // namespace ml::companion
