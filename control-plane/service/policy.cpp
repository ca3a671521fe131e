/*
 * Holds one action per kind and turns a prompt's findings into a verdict. The constructor sets the
 * defaults, and fromJson starts from them and overrides the kinds a document names. decide then
 * looks up each finding's action, keeps the strictest, and derives the risk level, the message and
 * the findings to mask.
 */
#include "control-plane/service/policy.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "control-plane/service/log_lines.h"

namespace ml::cp {
namespace {

constexpr std::string_view kRiskHigh = "high";
constexpr std::string_view kRiskMedium = "medium";
constexpr std::string_view kRiskLow = "low";

std::string kindList(const std::vector<Kind>& kinds) {
  std::string list;
  for (Kind kind : kinds) {
    if (!list.empty()) list += message::kKindSeparator;
    list += kindInfo(kind).name;
  }
  return list;
}

}  // namespace

Policy::Policy() {
  for (Kind kind : allKinds()) {
    // The array has no initial values of its own, so this loop must reach each kind before
    // actionFor reads it.
    actions_[static_cast<std::size_t>(kind)] =
        kindInfo(kind).category == Category::credential ? Action::block : Action::mask;
  }
}

Result<Policy> Policy::fromJson(std::string_view document) {
  auto members = json::parseTextMembers(document, json::Framing::single);
  if (!members) return members.error();
  Policy policy;
  for (const auto& member : *members) {
    const auto kind = kindNamed(member.key);
    if (!kind) return Error{ErrorKind::malformed, "unknown kind \"" + member.key + "\""};
    // A member whose value is not a string, as in {"email":1}, has no text and is refused like an
    // unknown action. The first bad member ends the reading, so a half-applied policy is never
    // returned.
    const auto action = member.text ? actionNamed(*member.text) : std::nullopt;
    if (!action) {
      return Error{ErrorKind::malformed,
                   "kind \"" + member.key + "\" needs \"allow\", \"mask\" or \"block\""};
    }
    policy.actions_[static_cast<std::size_t>(*kind)] = *action;
  }
  return policy;
}

Verdict decide(const Policy& policy, const std::vector<Finding>& findings) {
  Verdict verdict;
  std::array<bool, kKindCount> found{};
  bool credential = false;
  for (const auto& finding : findings) {
    found[static_cast<std::size_t>(finding.kind)] = true;
    credential = credential || kindInfo(finding.kind).category == Category::credential;
    const Action action = policy.actionFor(finding.kind);
    // Relies on the order of Action's values, allow below mask below block: an email to mask and a
    // token to block give block.
    verdict.action = std::max(verdict.action, action);
    if (action == Action::mask) verdict.toMask.push_back(finding);
  }
  // Going through the kinds rather than the findings lists each kind once, in a fixed order,
  // however often and wherever it was found.
  for (Kind kind : allKinds()) {
    if (found[static_cast<std::size_t>(kind)]) verdict.kinds.push_back(kind);
  }
  // Risk follows what was found, not what is done about it: a credential the policy allows still
  // makes it high.
  verdict.riskLevel = credential ? kRiskHigh : findings.empty() ? kRiskLow : kRiskMedium;
  if (verdict.action == Action::block) {
    verdict.message = fmt::format(message::kBlockedVerdict, kindList(verdict.kinds));
    // A blocked prompt has nothing to mask, though findings of masked kinds may have been
    // collected above.
    verdict.toMask.clear();
  } else if (verdict.action == Action::mask) {
    std::vector<Kind> masked;
    // Kinds the policy allows stay in verdict.kinds but must not be named as masked. An allowed
    // prompt reaches neither branch and keeps an empty message.
    for (Kind kind : verdict.kinds) {
      if (policy.actionFor(kind) == Action::mask) masked.push_back(kind);
    }
    verdict.message = fmt::format(message::kMaskedVerdict, kindList(masked));
  }
  return verdict;
}

}  // namespace ml::cp
