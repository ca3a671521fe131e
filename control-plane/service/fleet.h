#pragma once

// The fleet: every enrolled agent, whether heard from or not. A control plane sees only silence;
// what it means (a Mac asleep or off, the agent unloaded or removed, the network) is for an
// administrator to find out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control-plane/service/storage.h"

namespace ml::cp {

enum class FleetStatus { neverHeardFrom, silent, reporting };

struct FleetAgent {
  std::string agent;
  FleetStatus status = FleetStatus::neverHeardFrom;
  std::optional<AgentSeen> seen;  // none when never heard from
};

// Each of `enrolled` with what `seen` holds of it: never heard from; silent when it was last
// heard from longer than `silentAfter` before `now`; else reporting. Those never heard from come
// first, by name, then the silent ones, longest silent first, then the others by name; agents
// seen but no longer enrolled are left out.
std::vector<FleetAgent> fleetOf(const std::vector<std::string>& enrolled,
                                const std::vector<AgentSeen>& seen, UnixSeconds now,
                                std::chrono::seconds silentAfter);

// "never", "silent", "reporting": the word of the admin API.
std::string_view statusWord(FleetStatus status);

}  // namespace ml::cp
