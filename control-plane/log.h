#pragma once

// One time-stamped line per event on standard error, whole even when threads log at once.
// Callers never pass a token or a prompt.

#include <string_view>

namespace ml::cp {

void logLine(std::string_view line);

}  // namespace ml::cp
