#include "control-plane/service/inspection_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/time_text.h"
#include "control-plane/service/log_lines.h"

namespace ml::cp {

InspectionService::InspectionService(const Detectors& detectors, Policy policy, Storage& storage,
                                     InspectionWriter& pendingInspections,
                                     std::chrono::seconds mappingTtl, const Logger& logger,
                                     Clock clock)
    : detectors_(detectors),
      policy_(std::move(policy)),
      storage_(storage),
      pendingInspections_(pendingInspections),
      mappingTtl_(mappingTtl),
      logger_(logger),
      clock_(std::move(clock)) {}

endpoint::InspectResponse InspectionService::inspect(std::string_view agent,
                                                     const endpoint::InspectRequest& request) {
  const auto findings = detectors_.find(request.Prompt);
  const Verdict verdict = decide(*policy_.get(), findings);

  endpoint::InspectResponse response;
  response.Action = actionWord(verdict.action);
  response.RiskLevel = verdict.riskLevel;
  response.Message = verdict.message;
  for (Kind kind : verdict.kinds) response.Entities.emplace_back(kindInfo(kind).name);

  InspectionRecord record{clock_(),
                          std::string(agent),
                          request.Provider,
                          response.Action,
                          response.Entities,
                          request.Prompt.size(),
                          0,
                          response.RiskLevel};
  if (verdict.action == Action::mask) {
    if (const auto refused = mask(request, verdict.toMask, record, response)) {
      response = {};
      response.Action = actionWord(Action::block);
      response.RiskLevel = verdict.riskLevel;
      response.Message = std::string(*refused);
      for (Kind kind : verdict.kinds) response.Entities.emplace_back(kindInfo(kind).name);
      record.action = response.Action;
      record.maskedBytes = 0;
    }
  }
  pendingInspections_.add(std::move(record));
  return response;
}

std::optional<std::string_view> InspectionService::mask(const endpoint::InspectRequest& request,
                                                        const std::vector<Finding>& findings,
                                                        InspectionRecord& record,
                                                        endpoint::InspectResponse& response) {
  const auto notStored = [this](const Error& error) {
    logger_.log(fmt::format(message::kMaskNotStored, error.text));
    return message::kMaskNotStoredVerdict;
  };
  const auto noToken = [this](const Error& error) {
    logger_.log(fmt::format(message::kNoMappingToken, error.text));
    return message::kMaskTokenFailedVerdict;
  };
  auto token = randomToken();
  if (!token) return noToken(token.error());
  const auto tokenDigest = digestOf(*token);
  if (!tokenDigest) return noToken(tokenDigest.error());
  response.MappingToken = std::move(token.value());
  // Without a conversation the prompt is a conversation of its own, under a key of its own: only
  // the mapping token's digest is ever stored.
  std::string key = request.ConversationID;
  if (key.empty()) {
    auto ownKey = randomToken();
    if (!ownKey) return noToken(ownKey.error());
    key = std::move(ownKey.value());
  }

  std::vector<std::string_view> values;
  for (const auto& finding : findings) {
    values.push_back(
        std::string_view(request.Prompt).substr(finding.begin, finding.end - finding.begin));
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());

  std::lock_guard lock(maskingLockOf(record.agent, key));
  auto state = storage_.conversationState(record.agent, key, values, record.time);
  if (!state) return notStored(state.error());
  ConversationPlaceholders placeholders(std::move(state.value()));
  response.MaskedPrompt = maskText(request.Prompt, findings, placeholders);
  if (placeholders.size() > kMaxPlaceholdersPerConversation)
    return message::kConversationFullVerdict;
  record.maskedBytes = response.MaskedPrompt.size();
  if (auto saved = storage_.saveMapping(record.agent, key, *tokenDigest, placeholders, record.time,
                                        record.time + mappingTtl_.count());
      !saved) {
    return notStored(saved.error());
  }
  return std::nullopt;
}

std::string cutToFit(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The mark's digits are counted for the largest cut, so the whole fits however many are cut.
  const std::string widest = "…[" + std::to_string(text.size()) + " bytes cut]";
  std::size_t kept = limit > widest.size() ? limit - widest.size() : 0;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  return std::string(text.substr(0, kept)) + "…[" + std::to_string(text.size() - kept) +
         " bytes cut]";
}

std::mutex& InspectionService::maskingLockOf(std::string_view agent,
                                             std::string_view conversation) {
  const std::size_t hash =
      std::hash<std::string_view>{}(agent)*31 + std::hash<std::string_view>{}(conversation);
  return masking_[hash % masking_.size()];
}

Result<void> InspectionService::alert(std::string_view agent,
                                      const endpoint::AlertRequest& request) {
  return storage_.recordAlert(AlertRecord{clock_(), std::string(agent),
                                          cutToFit(request.App, kMaxAlertAppBytes),
                                          cutToFit(request.Message, kMaxAlertMessageBytes)});
}

Result<void> InspectionService::blocked(std::string_view agent,
                                        const endpoint::BlockedSendReport& report) {
  const auto& reasons = endpoint::blockedReason::kAll;
  if (std::find(reasons.begin(), reasons.end(), report.Reason) == reasons.end()) {
    return Error{ErrorKind::malformed, fmt::format(message::kUnknownReason, report.Reason)};
  }
  const UnixSeconds now = clock_();
  UnixSeconds time = now;
  if (!report.Time.empty()) {
    const auto reported = fromRfc3339(report.Time);
    if (!reported) {
      return Error{ErrorKind::malformed, std::string(message::kWantRfc3339)};
    }
    if (*reported <= now && *reported >= now - kMaxBlockedReportAgeSeconds) time = *reported;
  }
  InspectionRecord record;
  record.time = time;
  record.agent = agent;
  record.app = cutToFit(report.App, kMaxAlertAppBytes);
  record.action = actionWord(Action::block);
  record.reason = report.Reason;
  pendingInspections_.add(std::move(record));
  return {};
}

Result<std::optional<endpoint::UnmaskResponse>> InspectionService::unmask(
    std::string_view agent, const endpoint::UnmaskRequest& request) {
  const auto digest = digestOf(request.MappingToken);
  if (!digest) return digest.error();
  auto entries = storage_.resolveMapping(agent, *digest, clock_());
  if (!entries) return entries.error();
  if (!*entries) return std::optional<endpoint::UnmaskResponse>();
  endpoint::UnmaskResponse response;
  response.Text = restoreText(request.Text, **entries);
  return std::optional(std::move(response));
}

}  // namespace ml::cp
