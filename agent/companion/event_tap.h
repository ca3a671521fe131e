#pragma once

// Event interception: the tap's handler. It sees every key-down and left mouse-down of the
// login session, lets through all that is not a send in a target application's composer, and
// hands sends to the send decision; a send while the composer cannot be read goes to
// stale_composer_block.h.

#include "agent/companion/composer.h"
#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

class EventTap {
 public:
  EventTap(const Services& services, TapContext& context)
      : services_(services), context_(context) {}

  platform::TapVerdict handleEvent(const platform::TapEvent& event);

 private:
  // Return or keypad Enter, `key` being the one pressed.
  platform::TapVerdict returnPath(std::int64_t key, const platform::RunningApplication& app,
                                  std::string bundleID);
  platform::TapVerdict clickPath(const platform::TapEvent& event,
                                 const platform::RunningApplication& app, std::string bundleID);
  // Hands the intercepted send to the decision, which replays `key` if the send may go, or only
  // logs in observe-only mode.
  platform::TapVerdict intercept(std::string_view what, const ComposerMatch& match,
                                 std::int64_t key);
  // Logs what stopped the decision; the send stays suppressed, but in observe-only mode.
  platform::TapVerdict failClosed(std::string_view what);

  const Services& services_;
  TapContext& context_;
};

}  // namespace ml::companion
