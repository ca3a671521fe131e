#pragma once

#include <chrono>
#include <functional>

namespace ml::agentd {

// The clock the daemon measures durations on: the system's steady clock, or a test's.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace ml::agentd
