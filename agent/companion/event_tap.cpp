#include "agent/companion/event_tap.h"

#include <fmt/format.h>

#include <exception>

#include "agent/companion/ax.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/send_button_cache.h"
#include "agent/companion/send_decision.h"
#include "agent/companion/stale_composer_block.h"
#include "agent/companion/tap_keeper.h"
#include "agent/companion/text.h"
#include "agent/companion/user_notice.h"

namespace ml::companion {
namespace {

using platform::TapVerdict;

bool tapDisabled(platform::EventType type) {
  return type == platform::eventType::kTapDisabledByTimeout ||
         type == platform::eventType::kTapDisabledByUserInput;
}

}  // namespace

TapVerdict EventTap::handleEvent(const platform::TapEvent& event) {
  if (tapDisabled(event.type)) {
    tapWasDisabled(services_, context_, event.type);
    return TapVerdict::pass;
  }
  if (event.sourceUserData == BYPASS_MAGIC) return TapVerdict::pass;
  const auto app = services_.os.workspace.frontmostApplication();
  if (!app) return TapVerdict::pass;
  std::string bundleID = app->bundleIdentifier.value_or("");
  if (!services_.settings.TARGET_BUNDLE_IDS.contains(bundleID)) return TapVerdict::pass;
  if (!platform::maySend(event)) return TapVerdict::pass;
  // Nothing may unwind into the system's callback: a send that failed to be decided stays
  // suppressed.
  try {
    return event.type == platform::eventType::kKeyDown
               ? returnPath(event.keycode, *app, std::move(bundleID))
               : clickPath(event, *app, std::move(bundleID));
  } catch (const std::exception& error) {
    return failClosed(error.what());
  } catch (...) {
    return failClosed("unknown exception");
  }
}

TapVerdict EventTap::failClosed(std::string_view what) {
  logLine(services_.log, fmt::format("{}{}", message::kDecisionFailed, what));
  if (services_.settings.OBSERVE_ONLY) return TapVerdict::pass;
  tellUser(services_, context_, notice::undecided());
  return TapVerdict::swallow;
}

TapVerdict EventTap::returnPath(std::int64_t key, const platform::RunningApplication& app,
                                std::string bundleID) {
  const auto& settings = services_.settings;
  if (const auto match =
          matchedComposer(services_.os.accessibility, settings.TARGET_BUNDLE_IDS, app)) {
    context_.lastComposerMatch[match->bundleID] = services_.os.clock.now();
    return intercept(
        key == RETURN_KEYCODE ? message::kInterceptedReturn : message::kInterceptedEnter, *match,
        key);
  }
  return blockReturnWhileStale(services_, context_, bundleID);
}

TapVerdict EventTap::clickPath(const platform::TapEvent& event,
                               const platform::RunningApplication& app, std::string bundleID) {
  auto& ax = services_.os.accessibility;
  const auto& settings = services_.settings;
  const auto label = settings.TARGET_BUNDLE_IDS.find(bundleID);
  if (label == settings.TARGET_BUNDLE_IDS.end()) return TapVerdict::pass;

  if (const auto match = matchedComposer(ax, settings.TARGET_BUNDLE_IDS, app)) {
    context_.lastComposerMatch[bundleID] = services_.os.clock.now();
    const auto button = sendButtonFor(services_, context_, *match);
    if (!button) return TapVerdict::pass;
    const auto frame = axFrame(ax, *button);
    if (!frame || !platform::contains(*frame, event.location)) return TapVerdict::pass;
    // A click is replayed as Return, which the composer sends as its button would.
    return intercept(message::kInterceptedClick, *match, RETURN_KEYCODE);
  }

  return blockClickWhileUnreadable(services_, context_, event, bundleID, label->second);
}

TapVerdict EventTap::intercept(std::string_view what, const ComposerMatch& match,
                               std::int64_t key) {
  logLine(services_.log, fmt::format("{}{}: {}", what, match.appLabel, preview(match.text)));
  if (services_.settings.OBSERVE_ONLY) {
    logLine(services_.log, message::kPassingThrough);
    return TapVerdict::pass;
  }
  decideAndAct(services_, match.appLabel, match.bundleID, match.focused, match.text, key, context_);
  return TapVerdict::swallow;
}

}  // namespace ml::companion
