#include "agent/companion/user_notice.h"

#include <fmt/format.h>

#include <utility>

#include "agent/companion/log_lines.h"
#include "agent/companion/notice_texts.h"
#include "protocol/ipc_messages.h"

namespace ml::companion::notice {
namespace {

using namespace noticeText;

// A verdict's message, when it says anything.
std::optional<std::string_view> said(const std::optional<std::string>& message) {
  if (!message || message->empty()) return std::nullopt;
  return *message;
}

}  // namespace

platform::Notification masked(const std::optional<std::string>& reason) {
  return {std::string(kMaskedTitle), std::string(said(reason).value_or(kSensitiveData))};
}

platform::Notification blocked(const std::optional<std::string>& reason) {
  const std::string_view why = said(reason).value_or(message::kDefaultBlockReason);
  if (why.starts_with(kFailClosedPrefix)) {
    return {std::string(kNotSentTitle),
            fmt::format("{}{}{} {}", kPolicyUnreachable, why.substr(kFailClosedPrefix.size()),
                        kPolicyUnreachableTail, kTextKept)};
  }
  const bool ended = why.ends_with('.') || why.ends_with('!') || why.ends_with('?');
  return {std::string(kNotSentTitle), fmt::format("{}{} {}", why, ended ? "" : ".", kTextKept)};
}

platform::Notification daemonUnreachable() {
  return {std::string(kNotSentTitle), fmt::format("{} {}", kDaemonUnreachable, kTextKept)};
}

platform::Notification notMasked() {
  return {std::string(kNotSentTitle), std::string(kNotMasked)};
}

platform::Notification undecided() {
  return {std::string(kNotSentTitle), fmt::format("{} {}", kUndecided, kTextKept)};
}

platform::Notification composerUnreadable(std::string_view appLabel) {
  return {std::string(kNotSentTitle), fmt::format("{}{}{} {}", kComposerUnreadable, appLabel,
                                                  kComposerUnreadableTail, kTextKept)};
}

platform::Notification accessibilityMissing() {
  return {std::string(kPermissionTitle), std::string(kAccessibilityMissing)};
}

platform::Notification listenMissing() {
  return {std::string(kPermissionTitle), std::string(kListenMissing)};
}

platform::Notification postMissing() {
  return {std::string(kPermissionTitle), std::string(kPostMissing)};
}

platform::Notification accessibilityRevoked() {
  return {std::string(kRevokedTitle), std::string(kAccessibilityRevoked)};
}

platform::Notification secureInputOn(std::string_view appLabel) {
  return {std::string(kSecureInputTitle), fmt::format(kSecureInputOn, appLabel)};
}

}  // namespace ml::companion::notice

namespace ml::companion {

void tellUser(const Services& services, TapContext& context, platform::Notification notification) {
  if (services.settings.OBSERVE_ONLY) return;
  const auto now = services.os.clock.now();
  if (context.lastNotice && context.lastNotice->notification == notification &&
      now - context.lastNotice->shownAt < kNoticeMergeWindow) {
    return;
  }
  services.os.notifications.add(notification);
  context.lastNotice = ShownNotice{std::move(notification), now};
}

}  // namespace ml::companion
