#include "agent/companion/send_decision.h"

#include "agent/companion/ax.h"
#include "agent/companion/blocked_sends.h"
#include "agent/companion/conversation_id.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/user_notice.h"
#include "protocol/action.h"
#include "protocol/endpoint_records.h"

namespace ml::companion {
namespace {

// Some text views report success and keep their old text, so only reading the text back tells
// whether the masked text is what the replay would send.
bool rewriteComposer(platform::Accessibility& ax, const platform::Element& composer,
                     const std::string& text) {
  return setAXValue(ax, composer, text) && stringAttr(ax, composer, axAttribute::kValue) == text;
}

void carryOut(const Services& services, Action action, const InspectResult& verdict,
              const platform::Element& focused, const std::string& text, std::int64_t sendKey,
              TapContext& context) {
  if (action == Action::allow) {
    logLine(services.log, message::kAllow);
    replayKeypress(services.os.events, sendKey);
  } else if (action == Action::mask) {
    logLine(services.log, message::kMask);
    if (!rewriteComposer(services.os.accessibility, focused, verdict.maskedText.value_or(text))) {
      logLine(services.log, message::kRewriteFailed);
      tellUser(services, context, notice::notMasked());
      return;
    }
    replayKeypress(services.os.events, sendKey);
    tellUser(services, context, notice::masked(verdict.message));
  } else {
    std::string line(message::kBlock);
    line += verdict.message ? std::string_view(*verdict.message) : message::kDefaultBlockReason;
    line += message::kBlockTail;
    logLine(services.log, line);
    tellUser(services, context, notice::blocked(verdict.message));
  }
}

}  // namespace

void decideAndAct(const Services& services, std::string_view /*appLabel*/,
                  const std::string& bundleID, const platform::Element& focused,
                  const std::string& text, std::int64_t sendKey, TapContext& context) {
  const std::string conversation = conversationID(bundleID, context, services.os.uuids);
  // Every failure to get a verdict, whatever its kind, and a verdict whose action is unknown,
  // leave the send suppressed alike.
  const auto verdict = services.daemon.ipcInspect(bundleID, conversation, text);
  const auto action = verdict ? actionNamed(verdict->action) : std::nullopt;
  if (!action) {
    logLine(services.log, message::kFailClosed);
    tellUser(services, context, notice::daemonUnreachable());
    reportBlockedSend(services, context, bundleID, endpoint::blockedReason::kNoVerdict);
    return;
  }
  carryOut(services, *action, *verdict, focused, text, sendKey, context);
  // The daemon answers again: the reports that waited for it go now, after the send it held.
  sendWaitingBlockReports(services, context);
}

void replayKeypress(platform::Events& events, std::int64_t key) {
  const auto source = events.sourceCreate(platform::EventSourceState::hidSystem);
  const auto keyCode = static_cast<std::uint16_t>(key);
  const auto down = events.createKeyboardEvent(source, keyCode, true);
  if (!down) return;
  const auto up = events.createKeyboardEvent(source, keyCode, false);
  if (!up) return;
  events.setIntegerValueField(*down, platform::eventField::kEventSourceUserData, BYPASS_MAGIC);
  events.setIntegerValueField(*up, platform::eventField::kEventSourceUserData, BYPASS_MAGIC);
  events.post(platform::TapLocation::session, *down);
  events.post(platform::TapLocation::session, *up);
}

}  // namespace ml::companion
