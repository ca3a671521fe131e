#pragma once

// Sends the companion blocks itself, without a verdict, reach the administrators' console as
// reports through the daemon, so that the console counts every send that did not go out. A
// report that cannot reach the daemon (it is not running: the very reason of a block without a
// verdict) waits in the TapContext, oldest first, and goes out with the next exchange that
// reaches the daemon.

#include <cstddef>
#include <string_view>

#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

// The reports that may wait for the daemon; past this, the oldest are dropped. A user who keeps
// pressing Return while the daemon is down must not grow the companion without bound.
inline constexpr std::size_t kMaxWaitingBlockReports = 100;

// Reports a send blocked now in `bundleID` for `reason` (endpoint::blockedReason), after the
// reports still waiting.
void reportBlockedSend(const Services& services, TapContext& context, std::string_view bundleID,
                       std::string_view reason);

// Sends the waiting reports, oldest first, until one cannot reach the daemon.
void sendWaitingBlockReports(const Services& services, TapContext& context);

}  // namespace ml::companion
