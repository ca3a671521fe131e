#include "agent/companion/log.h"

#include <cstdio>
#include <string>

namespace ml::companion {
namespace {

constexpr std::string_view kLogPrefix = "[companion] ";

}  // namespace

void StdoutSink::writeLine(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void logLine(LineSink& sink, std::string_view message) {
  std::string line(kLogPrefix);
  line += message;
  sink.writeLine(line);
}

}  // namespace ml::companion
