#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "agent/common/endpoint_records.h"
#include "agent/common/result.h"
#include "agent/daemon/lifetime.h"

namespace ml::agentd {

using endpoint::AlertRequest;
using endpoint::BlockedSendReport;
using endpoint::InspectRequest;
using endpoint::InspectResponse;
using endpoint::UnmaskRequest;
using endpoint::UnmaskResponse;

// A verdict is always present; `error` says why it is a fail-closed one.
struct InspectOutcome {
  InspectResponse response;
  std::optional<Error> error;
};

// The text is always present; with an error it is the request's text unchanged.
struct UnmaskOutcome {
  UnmaskResponse response;
  std::optional<Error> error;
};

// What the daemon asks of the control plane. ControlPlaneClient asks it over HTTP; the handler's
// tests ask one in the process. Calls run on the daemon's one event loop and end early when
// `lifetime` is cancelled.
class ControlPlane {
 public:
  virtual ~ControlPlane() = default;

  // Requests are taken by value: a coroutine must own what it reads after suspending.
  virtual asio::awaitable<InspectOutcome> Inspect(Lifetime& lifetime, InspectRequest request) = 0;
  virtual asio::awaitable<std::optional<Error>> Alert(Lifetime& lifetime, AlertRequest request) = 0;
  virtual asio::awaitable<UnmaskOutcome> Unmask(Lifetime& lifetime, UnmaskRequest request) = 0;
  virtual asio::awaitable<std::optional<Error>> ReportBlocked(Lifetime& lifetime,
                                                              BlockedSendReport report) = 0;
};

}  // namespace ml::agentd
