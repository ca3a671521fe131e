#include "common/time_text.h"

#include <cstdio>
#include <ctime>

namespace ml {

std::string rfc3339(std::int64_t unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::int64_t> fromRfc3339(std::string_view text) {
  constexpr std::size_t kLength = 20;  // 2026-03-01T09:30:00Z
  if (text.size() != kLength) return std::nullopt;
  std::tm utc{};
  const std::string copy(text);
  char zone = 0;
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone) != 7) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const std::int64_t time = ::timegm(&utc);
  // Written back, a date that does not exist (February 30th) or a stray sign is not the same.
  if (rfc3339(time) != text) return std::nullopt;
  return time;
}

}  // namespace ml
