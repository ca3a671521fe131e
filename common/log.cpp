#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace ml {

void DescriptorSink::writeLine(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::string_view rest = whole;
  std::lock_guard lock(mutex_);
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void Logger::log(std::string_view message) const {
  if (tag_) {
    std::string line(*tag_);
    line += message;
    sink_.writeLine(line);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(stampLength + message.size());
  line.append(stamp, stampLength).append(message);
  sink_.writeLine(line);
}

}  // namespace ml
