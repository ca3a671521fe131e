#include "agent/daemon/logger.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace ml::agentd {
namespace {

void writeToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Logger::Logger() : sink_(writeToStandardError) {}

void Logger::log(std::string_view message) const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(stampLength + message.size() + 1);
  line.append(stamp, stampLength).append(message).push_back('\n');
  sink_(line);
}

}  // namespace ml::agentd
