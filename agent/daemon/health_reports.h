#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "agent/daemon/control_plane.h"
#include "agent/daemon/health_monitor.h"
#include "agent/daemon/lifetime.h"
#include "common/log.h"

namespace ml::agentd {

// Posts the agent's health (healthBody) every `interval` until `lifetime` ends, whether or not
// the companion reports: a report that says how long the companion has been silent is what
// shows a stopped or frozen companion. A failure is logged with the health row's line.
asio::awaitable<void> postHealthEvery(std::chrono::milliseconds interval,
                                      ControlPlane& controlPlane, const HealthMonitor& health,
                                      Lifetime& lifetime, const Logger& logger);

}  // namespace ml::agentd
