#pragma once

// Incidents: the sends that were masked or blocked, by the control plane's verdict or by the
// companion itself. One is the record of its inspection (never a prompt nor a value), read back
// newest first through a filter, a page at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ml::cp {

using UnixSeconds = std::int64_t;

// Who decided a send, beside the agent's own reasons (endpoint::blockedReason): the control
// plane's policy.
inline constexpr std::string_view kPolicyReason = "policy";

struct IncidentRecord {
  std::int64_t id = 0;
  UnixSeconds time = 0;
  std::string agent;
  std::string app;
  std::string action;
  std::vector<std::string> kinds;
  std::string riskLevel;  // empty when not known
  std::string reason;
};

// Where a page ends: the next page holds what comes after this incident, newest first.
struct IncidentCursor {
  UnixSeconds time = 0;
  std::int64_t id = 0;

  bool operator==(const IncidentCursor&) const = default;
};

// Every condition that is set must hold. Values are compared exactly, except `agentSearch`,
// which is found anywhere in the agent's name, ignoring the case of ASCII letters.
struct IncidentFilter {
  std::optional<std::string> agent;
  std::optional<std::string> agentSearch;
  std::optional<std::string> app;
  std::optional<std::string> action;
  std::optional<std::string> kind;
  UnixSeconds since = 0;
  std::optional<UnixSeconds> until;  // excluded
};

struct IncidentPage {
  std::vector<IncidentRecord> incidents;
  std::int64_t total = 0;              // incidents the filter matches, on every page
  std::optional<IncidentCursor> next;  // nothing on the last page
};

}  // namespace ml::cp
