#pragma once

// Times as the wire and the console write them: RFC 3339 in UTC, to the second
// ("2026-03-01T09:30:00Z").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ml {

std::string rfc3339(std::int64_t unixSeconds);
// The time an RFC 3339 UTC text of exactly that form names; nothing for any other text, a date
// that does not exist (February 30th) included.
std::optional<std::int64_t> fromRfc3339(std::string_view text);

}  // namespace ml
