#include "agent/companion/event_tap.h"

#include <fmt/format.h>

#include <exception>

#include "agent/common/endpoint_records.h"
#include "agent/companion/ax.h"
#include "agent/companion/blocked_sends.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/send_button.h"
#include "agent/companion/send_decision.h"
#include "agent/companion/text.h"
#include "agent/companion/user_notice.h"

namespace ml::companion {
namespace {

using platform::TapVerdict;

bool tapDisabled(platform::EventType type) {
  return type == platform::eventType::kTapDisabledByTimeout ||
         type == platform::eventType::kTapDisabledByUserInput;
}

// Messages state the threshold in whole seconds, never the measured duration.
long long wholeSeconds(platform::Seconds threshold) {
  return static_cast<long long>(threshold.count());
}

}  // namespace

TapVerdict EventTap::handleEvent(const platform::TapEvent& event) {
  if (tapDisabled(event.type)) {
    if (context_.tap) services_.os.events.tapEnable(*context_.tap, true);
    logLine(services_.log, message::kTapReEnabled);
    return TapVerdict::pass;
  }
  if (event.sourceUserData == BYPASS_MAGIC) return TapVerdict::pass;
  const auto app = services_.os.workspace.frontmostApplication();
  if (!app) return TapVerdict::pass;
  std::string bundleId = app->bundleIdentifier.value_or("");
  if (!services_.settings.TARGET_BUNDLE_IDS.contains(bundleId)) return TapVerdict::pass;
  if (!platform::maySend(event)) return TapVerdict::pass;
  // Nothing may unwind into the system's callback: a send that failed to be decided stays
  // suppressed.
  try {
    return event.type == platform::eventType::kKeyDown
               ? returnPath(*app, std::move(bundleId))
               : clickPath(event, *app, std::move(bundleId));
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

TapVerdict EventTap::returnPath(const platform::RunningApplication& app, std::string bundleId) {
  const auto& settings = services_.settings;
  if (const auto match =
          matchedComposer(services_.os.accessibility, settings.TARGET_BUNDLE_IDS, app)) {
    context_.lastComposerMatch[match->bundleId] = services_.os.clock.now();
    return intercept(message::kInterceptedReturn, *match);
  }
  if (!selectorBreakageSuspected(bundleId, context_, services_.os.clock.now(),
                                 settings.selectorBreakageBlockThreshold)) {
    return TapVerdict::pass;
  }
  const auto threshold = wholeSeconds(settings.selectorBreakageBlockThreshold);
  if (settings.OBSERVE_ONLY) {
    logLine(services_.log, fmt::format("{}{}{}{}{}", message::kWouldBlockStale, threshold,
                                       message::kStaleIn, bundleId, message::kWouldBlockStaleTail));
    return TapVerdict::pass;
  }
  logLine(services_.log, fmt::format("{}{}{}{}{}", message::kBlockStale, threshold,
                                     message::kStaleIn, bundleId, message::kBlockStaleTail));
  tellUser(services_, context_,
           notice::composerUnreadable(settings.TARGET_BUNDLE_IDS.at(bundleId)));
  reportBlockedSend(services_, context_, bundleId, endpoint::blockedReason::kComposerUnreadable);
  return TapVerdict::swallow;
}

TapVerdict EventTap::clickPath(const platform::TapEvent& event,
                               const platform::RunningApplication& app, std::string bundleId) {
  auto& ax = services_.os.accessibility;
  const auto& settings = services_.settings;
  const auto label = settings.TARGET_BUNDLE_IDS.find(bundleId);
  if (label == settings.TARGET_BUNDLE_IDS.end()) return TapVerdict::pass;

  if (const auto match = matchedComposer(ax, settings.TARGET_BUNDLE_IDS, app)) {
    context_.lastComposerMatch[bundleId] = services_.os.clock.now();
    const auto button = sendButton(*match);
    if (!button) return TapVerdict::pass;
    const auto frame = axFrame(ax, *button);
    if (!frame || !platform::contains(*frame, event.location)) return TapVerdict::pass;
    return intercept(message::kInterceptedClick, *match);
  }

  const auto cached = context_.sendButtons.find(bundleId);
  if (cached == context_.sendButtons.end()) return TapVerdict::pass;
  const auto frame = axFrame(ax, cached->second);
  if (!frame || !platform::contains(*frame, event.location)) return TapVerdict::pass;
  if (settings.OBSERVE_ONLY) {
    logLine(services_.log, fmt::format("{}{}{}", message::kWouldBlockClick, label->second,
                                       message::kWouldBlockClickTail));
    return TapVerdict::pass;
  }
  logLine(services_.log,
          fmt::format("{}{}{}", message::kBlockClick, label->second, message::kBlockClickTail));
  tellUser(services_, context_, notice::composerUnreadable(label->second));
  reportBlockedSend(services_, context_, bundleId, endpoint::blockedReason::kComposerUnreadable);
  return TapVerdict::swallow;
}

std::optional<platform::Element> EventTap::sendButton(const ComposerMatch& match) {
  auto& ax = services_.os.accessibility;
  if (const auto cached = context_.sendButtons.find(match.bundleId);
      cached != context_.sendButtons.end() && axFrame(ax, cached->second)) {
    return cached->second;
  }
  auto found = findNearbySendButton({ax, services_.os.sleep}, match.focused);
  if (!found) return std::nullopt;
  logLine(services_.log, fmt::format("{}{}{}", message::kFoundSendButton, match.appLabel,
                                     message::kFoundSendButtonTail));
  context_.sendButtons.insert_or_assign(match.bundleId, *found);
  return found;
}

TapVerdict EventTap::intercept(std::string_view what, const ComposerMatch& match) {
  logLine(services_.log, fmt::format("{}{}: {}", what, match.appLabel, preview(match.text)));
  if (services_.settings.OBSERVE_ONLY) {
    logLine(services_.log, message::kPassingThrough);
    return TapVerdict::pass;
  }
  decideAndAct(services_, match.appLabel, match.bundleId, match.focused, match.text, context_);
  return TapVerdict::swallow;
}

}  // namespace ml::companion
