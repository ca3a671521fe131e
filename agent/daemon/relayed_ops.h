#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "agent/daemon/control_plane.h"
#include "agent/daemon/health_monitor.h"
#include "agent/daemon/lifetime.h"
#include "common/log.h"
#include "protocol/ipc_messages.h"

namespace ml::agentd {

// The operations the companion sends without an answer to act on: each becomes one record
// posted to the control plane, and its reply is the empty object whether the control plane took
// the record or not; only the daemon's log tells (its failure line). A new one takes its members
// (protocol/ipc_messages), its record and path (protocol/endpoint_records.h), its row in
// relayed_ops.cpp and its failure line (log_lines.h).
struct RelayedOp {
  std::string_view op;
  std::string_view path;
  // Logged, followed by why, when the record did not reach the control plane.
  std::string_view failureLine;
  // The record's JSON body, made from the request; "health" also tells the monitor.
  std::string (*body)(ipcRequest request, HealthMonitor& health);
};

// The row of `op`, matched exactly; nothing for an op that is not relayed.
const RelayedOp* relayedOp(std::string_view op);

// The record the daemon posts on its own, between the companion's reports.
std::string healthBody(const HealthMonitor& health);

// Posts `body` as `op`'s record; a failure is logged with its line.
asio::awaitable<void> postRecord(ControlPlane& controlPlane, const RelayedOp& op, std::string body,
                                 Lifetime& lifetime, const Logger& logger);

}  // namespace ml::agentd
