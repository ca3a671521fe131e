#pragma once

// What the person at the keyboard is told when a send is held back or masked: one short
// notification beside the log line, saying what happened and why in the control plane's words
// (the kinds found, never a value).

#include <optional>
#include <string>
#include <string_view>

#include "agent/companion/platform/platform.h"
#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

// A notification the user was shown less than this long ago is not shown again, so that
// Return pressed five times on a blocked text gives one notification.
inline constexpr platform::Seconds kNoticeMergeWindow{5};

namespace notice {

// `reason` is the verdict's message, when it has one.
platform::Notification masked(const std::optional<std::string>& reason);
// A block verdict: the policy's, or the daemon's own when the control plane gave no answer.
platform::Notification blocked(const std::optional<std::string>& reason);
platform::Notification daemonUnreachable();
platform::Notification notMasked();
platform::Notification undecided();
platform::Notification composerUnreadable(std::string_view appLabel);
platform::Notification accessibilityMissing();
platform::Notification listenMissing();
platform::Notification postMissing();
platform::Notification accessibilityRevoked();
platform::Notification secureInputOn(std::string_view appLabel);

}  // namespace notice

// Shows the notification unless the same one was shown within kNoticeMergeWindow. In
// observe-only mode nothing is held back or changed, and nothing is shown.
void tellUser(const Services& services, TapContext& context, platform::Notification notification);

}  // namespace ml::companion
