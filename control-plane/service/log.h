#pragma once

// The control plane's log: one time-stamped line per event on standard error, through the shared
// logger. Callers never pass a token or a prompt.

#include <string_view>

namespace ml::cp {

void logLine(std::string_view line);

}  // namespace ml::cp
