#pragma once

// The companion's log lines: "[companion] " and the message, through the shared logger.

#include <string_view>

#include "common/log.h"

namespace ml::companion {

inline constexpr std::string_view kLogTag = "[companion] ";

inline void logLine(LineSink& sink, std::string_view message) {
  Logger(sink, kLogTag).log(message);
}

}  // namespace ml::companion
