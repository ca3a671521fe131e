#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "agent/daemon/control_plane.h"
#include "agent/daemon/health_monitor.h"
#include "agent/daemon/lifetime.h"
#include "agent/daemon/relayed_ops.h"
#include "common/log.h"
#include "common/result.h"
#include "protocol/ipc_messages.h"

namespace ml::agentd {

// The verdict of an inspection that failed: "block", with kFailClosedPrefix and the reason.
InspectResponse failClosedInspect(std::string_view reason);

// The reason a failed inspection is blocked for, by the kind of its failure (log_lines.h); for an
// answer with a failure status, the status its text names after kControlPlaneStatus.
std::string failClosedReason(const Error& error);

// Turns the socket's operations into control-plane calls and their results back into replies.
// Never fails: a failed inspect answers "block" with its reason, a failed unmask answers the
// masked text as it is, a relayed record that did not reach the control plane (an alert, a
// blocked send, the companion's health) answers like a delivered one; each failure is logged.
// Built once and shared; only the health monitor it tells changes, on the event loop's thread.
class UIHookHandler {
 public:
  // The channel reported with every inspection: texts are captured by the user-interface hook.
  static constexpr std::string_view kChannel = "uihook";

  // Requests are taken by value: a coroutine must own what it reads after suspending, and the
  // texts, which may be megabytes long, move on into the control-plane records.
  UIHookHandler(ControlPlane& controlPlane, HealthMonitor& health, const Logger& logger)
      : controlPlane_(controlPlane), health_(health), logger_(logger) {}

  asio::awaitable<ipcResponse> Inspect(Lifetime& lifetime, ipcRequest request) const;
  asio::awaitable<ipcResponse> Unmask(Lifetime& lifetime, ipcRequest request) const;
  // Posts the request's record as `op` makes it; the reply is the empty object.
  asio::awaitable<ipcResponse> Relay(Lifetime& lifetime, const RelayedOp& op,
                                     ipcRequest request) const;

 private:
  ControlPlane& controlPlane_;
  HealthMonitor& health_;
  const Logger& logger_;
};

}  // namespace ml::agentd
