#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "agent/daemon/lifetime.h"
#include "common/result.h"
#include "protocol/endpoint_records.h"

namespace ml::agentd {

using endpoint::InspectRequest;
using endpoint::InspectResponse;
using endpoint::UnmaskRequest;
using endpoint::UnmaskResponse;

// The text of a failure of kind status: this, then the status the control plane answered.
inline constexpr std::string_view kControlPlaneStatus = "control plane status ";

// What the daemon asks of the control plane. ControlPlaneClient asks it over HTTP; the handler's
// tests ask one in the process. Calls run on the daemon's one event loop and end early when
// `lifetime` is cancelled. A failure says its kind: unreachable, timeout or cancelled for an
// exchange that did not complete, status for an answer with a failure status, malformed for an
// answer that cannot be used, system for a request that cannot be made.
class ControlPlane {
 public:
  virtual ~ControlPlane() = default;

  // Requests are taken by value: a coroutine must own what it reads after suspending.
  virtual asio::awaitable<Result<InspectResponse>> Inspect(Lifetime& lifetime,
                                                           InspectRequest request) = 0;
  virtual asio::awaitable<Result<UnmaskResponse>> Unmask(Lifetime& lifetime,
                                                         UnmaskRequest request) = 0;
  // Posts a record whose answer carries nothing (relayed_ops.h), `body` being its JSON, to `path`
  // below the base URL: a failure when it was not taken.
  virtual asio::awaitable<Result<void>> Post(Lifetime& lifetime, std::string_view path,
                                             std::string body) = 0;
};

}  // namespace ml::agentd
