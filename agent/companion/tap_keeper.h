#pragma once

// The tap's life beside the permissions it needs. The companion never ends for want of a
// permission: launchd would start it again at once, and its prompts with it, while the user is
// still in System Settings. It says once what is missing (the log, a notification, and for
// Accessibility the onboarding alert), keeps the health report up to date, and makes or turns
// the tap back on when the permission comes.
//
// An active tap needs Accessibility; Input Monitoring governs listen-only taps. So a missing
// listen permission is asked for once and told, and the tap is made anyway; only a tap that
// cannot be made is waited for.

#include <functional>
#include <optional>
#include <string>

#include "agent/companion/agent_health.h"
#include "agent/companion/services.h"
#include "agent/companion/tap_context.h"

namespace ml::companion {

class TapKeeper {
 public:
  // Makes the tap with the companion's handler and keeps it in the context; nothing when it
  // cannot be made.
  using MakeTap = std::function<std::optional<platform::Tap>()>;

  // `startDiscovery` is called once, when the first tap is live.
  TapKeeper(const Services& services, TapContext& context, MakeTap makeTap,
            std::function<void()> startDiscovery)
      : services_(services),
        context_(context),
        makeTap_(std::move(makeTap)),
        startDiscovery_(std::move(startDiscovery)) {}

  // At start-up, on the main thread: asks the system for each missing permission once (the
  // onboarding alert for Accessibility), says what is missing, and makes the tap if it can.
  void start(const Permissions& granted);
  // The permissions as a poll found them, on the main thread: says what has gone missing since,
  // and makes the tap, or turns it back on, once it can.
  void permissionsNow(const Permissions& granted);

 private:
  void tellMissing(const Permissions& before, const Permissions& now);
  void makeTap();
  // "tap active" only when nothing is missing; otherwise what is.
  void sayTapState();

  const Services& services_;
  TapContext& context_;
  const MakeTap makeTap_;
  const std::function<void()> startDiscovery_;
  bool discoveryStarted_ = false;
  bool waitingSaid_ = false;
  std::optional<std::string> tapStateSaid_;
};

// The system turned the tap off (`why`: kTapDisabledByTimeout or kTapDisabledByUserInput); called
// from the tap's callback. As a rule the tap is turned back on at once. But macOS also turns it
// off, as by user input, once the Accessibility permission is revoked, and again after each
// blind re-enable, which makes input sluggish everywhere: then the tap stays off, the user and
// the health report are told, and the tap keeper turns it back on when the permission returns.
void tapWasDisabled(const Services& services, TapContext& context, platform::EventType why);

}  // namespace ml::companion
