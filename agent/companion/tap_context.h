#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "agent/companion/agent_health.h"
#include "agent/companion/platform/platform.h"

namespace ml::companion {

// The last notification the user was shown, and when.
struct ShownNotice {
  platform::Notification notification;
  platform::WallTime shownAt;
};

// A send the companion blocked itself, as it is reported to the daemon (blocked_sends.h).
struct BlockReport {
  std::string bundleID;
  std::string reason;
  std::string time;  // RFC 3339, UTC
};

// The companion's mutable state, one per process, keyed by bundle identifier throughout. It
// belongs to the main thread: the tap callback uses it directly, the background discovery only
// through blocks on the main queue, so it needs no lock.
struct TapContext {
  TapContext() = default;
  TapContext(const TapContext&) = delete;
  TapContext& operator=(const TapContext&) = delete;

  std::optional<platform::Tap> tap;
  std::unordered_map<std::string, std::string> conversationIds;
  std::unordered_map<std::string, platform::Element> sendButtons;
  std::unordered_map<std::string, platform::WallTime> lastComposerMatch;
  std::unordered_set<std::string> staleWarningLogged;
  std::unordered_map<std::string, std::int64_t> warmUpAttempts;
  std::unordered_map<std::string, platform::WallTime> firstSeenUnmatched;
  std::unordered_set<std::string> selectorBreakageAlerted;
  std::optional<ShownNotice> lastNotice;
  std::deque<BlockReport> waitingBlockReports;
  AgentHealth health;
};

}  // namespace ml::companion
