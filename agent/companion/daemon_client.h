#pragma once

// What the companion asks of the daemon. The socket client is the one real implementation;
// tests of the send decision and of discovery script a fake.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ml::companion {

// The daemon's verdict on a text.
struct InspectResult {
  std::string action;
  std::optional<std::string> maskedText;
  std::optional<std::string> message;

  bool operator==(const InspectResult&) const = default;
};

class DaemonClient {
 public:
  virtual ~DaemonClient() = default;

  // The verdict, or why none could be had: the daemon could not be reached (unreachable), gave
  // no reply in time (timeout) or a reply without a verdict (malformed). The caller fails closed
  // on every error alike.
  virtual Result<InspectResult> ipcInspect(std::string_view app, std::string_view conversationID,
                                           std::string_view text) const = 0;
  // Delivered at most once, without waiting for an answer.
  virtual void ipcAlert(std::string_view app, std::string_view message) const = 0;
  // A send the companion blocked itself (endpoint::BlockedSendReport). Succeeds once the report
  // is written to the daemon, which relays it without being waited for; an error, and nothing
  // logged, when the daemon cannot be reached, so that the caller keeps it for later.
  virtual Result<void> ipcBlocked(std::string_view app, std::string_view reason,
                                  std::string_view time) const = 0;
};

}  // namespace ml::companion
