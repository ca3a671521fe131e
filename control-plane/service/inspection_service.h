#pragma once

// What the control plane does for an authenticated agent: judge a prompt, keep an alert, put
// masked values back, keep a send the companion blocked. The HTTP layer only decodes,
// authenticates and encodes around it. What administrators read is AdminQueries'.

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/result.h"
#include "control-plane/service/clock.h"
#include "control-plane/service/detectors.h"
#include "control-plane/service/inspection_writer.h"
#include "control-plane/service/policy.h"
#include "control-plane/service/reloadable.h"
#include "control-plane/service/storage.h"
#include "protocol/endpoint_records.h"

namespace ml::cp {

// A conversation holds at most this many masked values, which bounds the database's growth; a
// mask that would add more blocks (message::kConversationFullVerdict).
inline constexpr std::size_t kMaxPlaceholdersPerConversation = 10'000;

inline constexpr std::size_t kMaxAlertAppBytes = 1024;
inline constexpr std::size_t kMaxAlertMessageBytes = 4096;

// A blocked-send report whose time lies further back than this, or ahead of the control plane's
// clock, is stamped with the time it arrived instead: an agent that waited for its daemon
// longer than a week, or whose clock is wrong, must not write into history.
inline constexpr UnixSeconds kMaxBlockedReportAgeSeconds = 7 * 24 * 3600;

// The text whole when it fits `limit` bytes; else as much as fits, never half a UTF-8
// character, followed by the mark of the cut ("…[N bytes cut]"), all within `limit`.
std::string cutToFit(std::string_view text, std::size_t limit);

class InspectionService {
 public:
  // The verdicts' and blocked sends' records go to `pendingInspections`, to be written in
  // batches; alerts and masks are written at once.
  InspectionService(const Detectors& detectors, Policy policy, Storage& storage,
                    InspectionWriter& pendingInspections, std::chrono::seconds mappingTtl,
                    const Logger& logger, Clock clock = systemClock);

  // Always a verdict. Its record is queued, and one that cannot be written is
  // logged and counted there; a mask whose values cannot be stored becomes a block that says
  // so, since the masked text could never be restored.
  endpoint::InspectResponse inspect(std::string_view agent,
                                    const endpoint::InspectRequest& request);
  // Verdicts from now on follow `policy`; those being decided keep the one they started with.
  void replacePolicy(Policy policy) { policy_.replace(std::move(policy)); }
  // Keeps the alert, its application cut to kMaxAlertAppBytes and its message to
  // kMaxAlertMessageBytes, with the cut marked: an agent cannot fill the database, nor the
  // dashboard's every poll.
  Result<void> alert(std::string_view agent, const endpoint::AlertRequest& request);
  // The text with its masked values put back; nothing when the token is unknown to this agent or
  // expired, an answer rather than a failure; an error when the mapping cannot be read.
  Result<std::optional<endpoint::UnmaskResponse>> unmask(std::string_view agent,
                                                         const endpoint::UnmaskRequest& request);
  // Keeps a send the companion blocked itself as a block incident, its application cut as an
  // alert's is. An unknown reason or a time that is not RFC 3339 UTC is refused (malformed).
  Result<void> blocked(std::string_view agent, const endpoint::BlockedSendReport& report);

 private:
  // Masks the findings, and stores their placeholders and token with the inspection's record.
  // When the masked text cannot go out, the message of the block that replaces it.
  std::optional<std::string_view> mask(const endpoint::InspectRequest& request,
                                       const std::vector<Finding>& findings,
                                       InspectionRecord& record,
                                       endpoint::InspectResponse& response);

  const Detectors& detectors_;
  Reloadable<Policy> policy_;
  Storage& storage_;
  InspectionWriter& pendingInspections_;
  const std::chrono::seconds mappingTtl_;
  const Logger& logger_;
  const Clock clock_;
  // Numbering placeholders reads a conversation's and then adds to it; two prompts of one
  // conversation must not both take the same next number. A conversation takes the lock its
  // hash names, so masks of other conversations mostly go on beside it.
  std::mutex& maskingLockOf(std::string_view agent, std::string_view conversation);
  std::array<std::mutex, 64> masking_;
};

}  // namespace ml::cp
