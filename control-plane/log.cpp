#include "control-plane/log.h"

#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

namespace ml::cp {

void logLine(std::string_view line) {
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string whole = stamp;
  whole.append(line);
  whole.push_back('\n');
  std::lock_guard lock(mutex);
  std::cerr << whole << std::flush;
}

}  // namespace ml::cp
