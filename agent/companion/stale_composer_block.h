#pragma once

// Sends held back while a target application's composer cannot be read: its text cannot be
// inspected, so a send cannot be let through unseen. In observe-only mode they are only logged.

#include <string>
#include <string_view>

#include "agent/companion/platform/platform.h"
#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

// A Return with no composer recognised: swallowed, the user told and the block reported, once
// the composer has gone unrecognised past the breakage threshold; passed before.
platform::TapVerdict blockReturnWhileStale(const Services& services, TapContext& context,
                                           const std::string& bundleID);

// A click with no composer recognised: swallowed, the user told and the block reported when it
// lands on the application's cached send button; passed elsewhere.
platform::TapVerdict blockClickWhileUnreadable(const Services& services, TapContext& context,
                                               const platform::TapEvent& event,
                                               const std::string& bundleID,
                                               std::string_view appLabel);

}  // namespace ml::companion
