#include "agent/companion/tap_keeper.h"

#include <fmt/format.h>

#include "agent/companion/log_lines.h"
#include "agent/companion/onboarding.h"
#include "agent/companion/permissions.h"
#include "agent/companion/user_notice.h"

namespace ml::companion {

void TapKeeper::start(const Permissions& granted) {
  auto& os = services_.os;
  if (!granted.accessibility) Onboarding::showOnboarding(os);
  if (!granted.listen) os.events.requestListenEventAccess();
  if (!granted.post) os.events.requestPostEventAccess();
  tellMissing(Permissions{}, granted);
  context_.health.granted = granted;
  if (granted.accessibility) makeTap();
}

void TapKeeper::permissionsNow(const Permissions& granted) {
  auto& health = context_.health;
  tellMissing(health.granted, granted);
  const bool changed = health.granted != granted;
  health.granted = granted;
  if (!granted.accessibility) return;
  if (health.tap == TapState::absent) {
    makeTap();
  } else if (health.tap == TapState::disabled) {
    services_.os.events.tapEnable(*context_.tap, true);
    health.tap = TapState::enabled;
    tapStateSaid_.reset();
    sayTapState();
  } else if (changed) {
    sayTapState();
  }
}

void TapKeeper::tellMissing(const Permissions& before, const Permissions& now) {
  const auto tell = [&](bool wasGranted, bool isGranted, std::string_view line,
                        platform::Notification notification) {
    if (!wasGranted || isGranted) return;
    logLine(services_.log, line);
    tellUser(services_, context_, std::move(notification));
  };
  tell(before.accessibility, now.accessibility, message::kAccessibilityMissing,
       notice::accessibilityMissing());
  tell(before.listen, now.listen, message::kListenMissing, notice::listenMissing());
  tell(before.post, now.post, message::kPostEventsRefused, notice::postMissing());
}

void TapKeeper::makeTap() {
  auto& os = services_.os;
  const auto tap = makeTap_();
  if (!tap) {
    if (!waitingSaid_) logLine(services_.log, message::kTapWaiting);
    waitingSaid_ = true;
    return;
  }
  waitingSaid_ = false;
  if (!discoveryStarted_) startDiscovery_();
  discoveryStarted_ = true;
  os.mainThread.addToCurrentRunLoop(os.mainThread.createRunLoopSource(*tap));
  os.events.tapEnable(*tap, true);
  context_.health.tap = TapState::enabled;
  sayTapState();
}

void TapKeeper::sayTapState() {
  const std::string missing = missingPermissions(context_.health.granted);
  std::string line = missing.empty() ? std::string(message::kTapActive)
                                     : fmt::format(message::kTapWithoutPermissions, missing);
  if (line == tapStateSaid_) return;
  logLine(services_.log, line);
  tapStateSaid_ = std::move(line);
}

void tapWasDisabled(const Services& services, TapContext& context, platform::EventType why) {
  auto& health = context.health;
  if (why == platform::eventType::kTapDisabledByUserInput &&
      !services.os.accessibility.isProcessTrusted(false)) {
    health.tap = TapState::disabled;
    logLine(services.log, message::kAccessibilityRevoked);
    if (health.granted.accessibility) tellUser(services, context, notice::accessibilityRevoked());
    health.granted.accessibility = false;
    return;
  }
  if (context.tap) services.os.events.tapEnable(*context.tap, true);
  logLine(services.log, message::kTapReEnabled);
}

}  // namespace ml::companion
