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
// verdict comes, the reports that waited for the daemon go. A send that goes is replayed as a
// press of `sendKey` (Return or keypad Enter). The intercepted event itself is always swallowed
// by the caller.
void decideAndAct(const Services& services, std::string_view appLabel, const std::string& bundleID,
                  const platform::Element& focused, const std::string& text, std::int64_t sendKey,
                  TapContext& context);

// Posts a key-down and key-up of `key`, marked so that the companion's own tap lets them pass.
// They carry no flags of their own: made from the HID system state, they carry the modifiers
// the user holds, so the replay does what the intercepted keypress would have done.
void replayKeypress(platform::Events& events, std::int64_t key);

}  // namespace ml::companion
