/*
 * Judges an agent's prompt, masks it when the policy says so, and later restores masked text.
 * inspect turns the detectors' findings into a verdict; for a mask verdict it hands over to mask,
 * which replaces the values, stores the mapping under a digest of a fresh token and gives the
 * token to the caller. unmask takes that token back, digests it again and looks the mapping up.
 * Alerts are stored with their texts cut to a limit.
 */
#include "control-plane/service.h"

#include "control-plane/log.h"

namespace ml::cp {

UnixSeconds systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Service::Service(const Detectors& detectors, Policy policy, Storage& storage,
                 std::chrono::seconds mappingTtl, Clock clock)
    : detectors_(detectors),
      policy_(policy),
      storage_(storage),
      mappingTtl_(mappingTtl),
      clock_(std::move(clock)) {}

endpoint::InspectResponse Service::inspect(std::string_view agent,
                                           const endpoint::InspectRequest& request) {
  const auto findings = detectors_.find(request.Prompt);
  const Verdict verdict = decide(policy_, findings);

  endpoint::InspectResponse response;
  response.Action = actionWord(verdict.action);
  response.RiskLevel = verdict.riskLevel;
  response.Message = verdict.message;
  for (Kind kind : verdict.kinds) response.Entities.emplace_back(kindInfo(kind).name);

  // maskedBytes starts at 0, and mask fills it in once there is a masked prompt.
  InspectionRecord record{clock_(),
                          std::string(agent),
                          request.Provider,
                          response.Action,
                          response.Entities,
                          request.Prompt.size(),
                          0};
  // A successful mask has already handed the record to saveMapping, so returning here keeps it
  // from being recorded a second time below.
  if (verdict.action == Action::mask) {
    const auto refused = mask(request, verdict.toMask, record, response);
    if (!refused) return response;
    // mask may have filled in the token and the masked prompt before it refused. The response is
    // rebuilt from empty so that a block carries neither, and the record is brought into line with
    // it.
    response = {};
    response.Action = actionWord(Action::block);
    response.RiskLevel = verdict.riskLevel;
    response.Message = std::string(*refused);
    for (Kind kind : verdict.kinds) response.Entities.emplace_back(kindInfo(kind).name);
    record.action = response.Action;
    record.maskedBytes = 0;
  }
  // A failed write does not change the verdict: it is logged with a running count and the response
  // still goes out.
  if (auto error = storage_.recordInspection(record)) {
    logLine("[inspect] the verdict went out unrecorded (" + std::to_string(++unrecorded_) +
            " since start-up): " + error->message);
  }
  return response;
}

// Returns nothing on success, or the message to block with. It writes to `record` and `response`
// as it goes, so after a refusal the caller has to reset both.
std::optional<std::string_view> Service::mask(const endpoint::InspectRequest& request,
                                              const std::vector<Finding>& findings,
                                              InspectionRecord& record,
                                              endpoint::InspectResponse& response) {
  const auto notStored = [](const Error& error) {
    logLine("[inspect] the masked values could not be stored, so the prompt is blocked: " +
            error.message);
    return kMaskNotStoredMessage;
  };
  response.MappingToken = randomToken();
  // Without a conversation the prompt is a conversation of its own, under a key of its own: only
  // the mapping token's digest is ever stored.
  const std::string key = request.ConversationID.empty() ? randomToken() : request.ConversationID;

  // Held from reading the conversation's placeholders until the new ones are saved. Otherwise two
  // prompts of one conversation could start from the same set and each add to it without seeing
  // the other's additions.
  std::lock_guard lock(maskingLockOf(record.agent, key));
  auto existing = storage_.placeholders(record.agent, key, record.time);
  if (!existing) return notStored(existing.error());
  ConversationPlaceholders placeholders(*existing);
  response.MaskedPrompt = maskText(request.Prompt, findings, placeholders);
  // The size is known only after masking, which may add placeholders. Nothing has been saved yet,
  // so a refusal here leaves the stored conversation as it was.
  if (placeholders.size() > kMaxPlaceholdersPerConversation) return kConversationFullMessage;
  record.maskedBytes = response.MaskedPrompt.size();
  if (auto error =
          storage_.saveMapping(record.agent, key, digestOf(response.MappingToken),
                               placeholders.added(), record.time + mappingTtl_.count(), record)) {
    return notStored(*error);
  }
  return std::nullopt;
}

std::string cutToFit(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The mark's digits are counted for the largest cut, so the whole fits however many are cut.
  const std::string widest = "…[" + std::to_string(text.size()) + " bytes cut]";
  // For 1000 bytes and a limit of 100 the widest mark takes 19 bytes, so 81 are kept. The loop
  // then steps back over UTF-8 continuation bytes (10xxxxxx), so that the cut never falls inside a
  // character.
  std::size_t kept = limit > widest.size() ? limit - widest.size() : 0;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  return std::string(text.substr(0, kept)) + "…[" + std::to_string(text.size() - kept) +
         " bytes cut]";
}

// A fixed set of mutexes serves all conversations. The same agent and conversation always get the
// same one; different conversations may share one, which costs waiting but not correctness.
std::mutex& Service::maskingLockOf(std::string_view agent, std::string_view conversation) {
  const std::size_t hash =
      std::hash<std::string_view>{}(agent)*31 + std::hash<std::string_view>{}(conversation);
  return masking_[hash % masking_.size()];
}

std::optional<Error> Service::alert(std::string_view agent, const endpoint::AlertRequest& request) {
  return storage_.recordAlert(AlertRecord{clock_(), std::string(agent),
                                          cutToFit(request.App, kMaxAlertAppBytes),
                                          cutToFit(request.Message, kMaxAlertMessageBytes)});
}

UnmaskOutcome Service::unmask(std::string_view agent, const endpoint::UnmaskRequest& request) {
  UnmaskOutcome outcome;
  // The text is set first, so a failed lookup or an unknown token returns it unchanged.
  outcome.response.Text = request.Text;
  auto entries = storage_.resolveMapping(agent, digestOf(request.MappingToken), clock_());
  if (!entries) {
    outcome.status = UnmaskOutcome::Status::failed;
    outcome.error = entries.error();
  } else if (!*entries) {
    outcome.status = UnmaskOutcome::Status::unknownToken;
  } else {
    outcome.response.Text = restoreText(request.Text, **entries);
  }
  return outcome;
}

}  // namespace ml::cp
