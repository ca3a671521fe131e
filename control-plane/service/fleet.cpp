#include "control-plane/service/fleet.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace ml::cp {

std::vector<FleetAgent> fleetOf(const std::vector<std::string>& enrolled,
                                const std::vector<AgentSeen>& seen, UnixSeconds now,
                                std::chrono::seconds silentAfter) {
  std::map<std::string_view, const AgentSeen*> heard;
  for (const auto& agent : seen) heard.emplace(agent.agent, &agent);
  std::vector<FleetAgent> fleet;
  for (const auto& name : enrolled) {
    FleetAgent agent{name, FleetStatus::neverHeardFrom, std::nullopt};
    if (const auto found = heard.find(name); found != heard.end()) {
      agent.seen = *found->second;
      agent.status = now - agent.seen->lastSeen > silentAfter.count() ? FleetStatus::silent
                                                                      : FleetStatus::reporting;
    }
    fleet.push_back(std::move(agent));
  }
  const auto order = [](const FleetAgent& agent) {
    // Only the silent are ordered by time, oldest first.
    const UnixSeconds lastSeen =
        agent.status == FleetStatus::silent ? agent.seen->lastSeen : UnixSeconds{0};
    return std::tuple(static_cast<int>(agent.status), lastSeen, std::string_view(agent.agent));
  };
  std::sort(fleet.begin(), fleet.end(),
            [&](const FleetAgent& a, const FleetAgent& b) { return order(a) < order(b); });
  return fleet;
}

std::string_view statusWord(FleetStatus status) {
  switch (status) {
    case FleetStatus::neverHeardFrom:
      return "never";
    case FleetStatus::silent:
      return "silent";
    case FleetStatus::reporting:
      return "reporting";
  }
  return "never";
}

}  // namespace ml::cp
