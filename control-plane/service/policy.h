#pragma once

// What to do with each kind of finding, and the verdict a set of findings earns.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "control-plane/service/kinds.h"
#include "protocol/action.h"

namespace ml::cp {

class Policy {
 public:
  // Credentials are blocked and personal data masked.
  Policy();

  // A JSON object of kind names to "allow", "mask" or "block"; kinds it does not name keep the
  // default. An unknown kind or action is an error, so a typo never weakens the policy silently.
  static Result<Policy> fromJson(std::string_view document);

  Action actionFor(Kind kind) const { return actions_[static_cast<std::size_t>(kind)]; }

 private:
  std::array<Action, kKindCount> actions_;
};

struct Verdict {
  Action action = Action::allow;
  std::vector<Kind> kinds;      // each kind found once, in the order of the kinds
  std::vector<Finding> toMask;  // the findings whose kind is masked, in text order
  std::string_view riskLevel;
  std::string message;  // names kinds, never values
};

Verdict decide(const Policy& policy, const std::vector<Finding>& findings);

}  // namespace ml::cp
