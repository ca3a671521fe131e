#pragma once

// The send decision: the daemon's verdict on an intercepted send, carried out.

#include <string>
#include <string_view>

#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

// Inspects the composer text and lets the send go ("allow"), rewrites the composer and lets
// the masked text go ("mask"), or leaves it suppressed ("block", and anything else, including
// no verdict at all). A send held back without a verdict is reported (blocked_sends.h); once a
// verdict comes, the reports that waited for the daemon go. The intercepted event itself is
// always swallowed by the caller.
void decideAndAct(const Services& services, std::string_view appLabel, const std::string& bundleID,
                  const platform::Element& focused, const std::string& text, TapContext& context);

// Posts a Return key-down and key-up, marked so that the companion's own tap lets them pass.
// They carry no flags of their own: made from the HID system state, they carry the modifiers
// the user holds, so the replay does what the intercepted keypress would have done.
void replayReturnKeypress(platform::Events& events);

}  // namespace ml::companion
