#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "agent/daemon/steady_clock.h"
#include "protocol/endpoint_records.h"
#include "protocol/ipc_messages.h"

namespace ml::agentd {

// What the daemon knows of the agent's health: the companion's last "health" report and when it
// came, by the daemon's own clock. The daemon posts it when the companion reports and every
// kHealthInterval on its own, so that the console tells a companion that has gone silent
// (stopped, or frozen) from one that reports. Used on the event loop's thread only.
class HealthMonitor {
 public:
  static constexpr std::chrono::seconds kHealthInterval{60};

  HealthMonitor(SteadyClock clock, std::string daemonVersion)
      : clock_(std::move(clock)), daemonVersion_(std::move(daemonVersion)) {}

  // The companion reported: its state is remembered as of now.
  void heard(const ipcRequest& report);

  // The report to post now: the companion's last state (empty before its first report), the
  // whole seconds since it came ("" before the first: not heard since the daemon started), and
  // the two programs' versions.
  endpoint::HealthReport report() const;

 private:
  const SteadyClock clock_;
  const std::string daemonVersion_;
  std::optional<ipcRequest> last_;
  std::chrono::steady_clock::time_point heardAt_;
};

}  // namespace ml::agentd
