#pragma once

// The incidents an admin request asks for, read from its query parameters. Every parameter has
// bounds, and a request outside them is refused with a message that says which parameter and
// what it takes; an empty value counts as absent, an unknown parameter is refused.
//
//   agent   an agent's name, exactly; 1 to 256 bytes
//   search  part of agents' names, ignoring the case of ASCII letters; 1 to 256 bytes
//   app     an application's bundle identifier, exactly; 1 to 1024 bytes
//   action  "mask" or "block"
//   kind    a kind's identifier ("us_ssn")
//   since   Unix seconds, 0 to kMaxUnixSeconds; a week before now when absent
//   until   Unix seconds after `since`, up to kMaxUnixSeconds; excluded; no end when absent
//   before  the "next" cursor of the previous page
//   limit   incidents per answer, 1 to the route's maximum

#include <map>
#include <optional>
#include <string>

#include "common/result.h"
#include "control-plane/service/incident.h"

namespace ml::cp {

// 9999-12-31T23:59:59Z, the last second RFC 3339 can write.
inline constexpr UnixSeconds kMaxUnixSeconds = 253'402'300'799;
inline constexpr UnixSeconds kDefaultIncidentWindowSeconds = 7 * 24 * 3600;
inline constexpr std::size_t kMaxAgentParameterBytes = 256;
inline constexpr std::size_t kMaxAppParameterBytes = 1024;

struct IncidentLimits {
  int defaultLimit;
  int maxLimit;
};
// A page of the list, and an export, which holds what the filter shows at once.
inline constexpr IncidentLimits kIncidentPageLimits{50, 500};
inline constexpr IncidentLimits kIncidentExportLimits{50'000, 50'000};

struct IncidentQuery {
  IncidentFilter filter;
  std::optional<IncidentCursor> before;
  int limit = 0;
};

Result<IncidentQuery> parseIncidentQuery(const std::map<std::string, std::string>& parameters,
                                         UnixSeconds now, IncidentLimits limits);

// The cursor as the "next" of an answer gives it, and `before` takes it back.
std::string cursorText(const IncidentCursor& cursor);

}  // namespace ml::cp
