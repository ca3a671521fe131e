#pragma once

// The names an administrator reads beside the identifiers the records keep: applications by the
// agent's own table of targets (protocol/target_apps.h), kinds by their KindInfo, and who
// decided an incident.

#include <span>
#include <string_view>

namespace ml::cp {

struct ReasonName {
  std::string_view reason;
  std::string_view name;
};

// Every reason an incident may give: the policy's and the agent's own.
std::span<const ReasonName> reasonNames();

// The application's name, or nothing (empty) when the agent does not target it.
std::string_view appName(std::string_view bundleID);
// Who decided an incident, in words; a reason no one gave is its own name.
std::string_view reasonName(std::string_view reason);
// A kind's readable name; a kind the control plane does not know is its own name.
std::string_view kindName(std::string_view kind);

}  // namespace ml::cp
