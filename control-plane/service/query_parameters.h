#pragma once

// Numbers in a request's query parameters, read one way for every route: a whole decimal number,
// every character a digit, within the route's bounds. Anything else is refused, never replaced
// by a default, so that a request that asks for something wrongly learns it (a 400 that names the
// parameter and what it takes) instead of being answered for something else.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ml::cp {

using QueryParameters = std::map<std::string, std::string>;

inline constexpr std::int64_t kNoUpperBound = std::numeric_limits<std::int64_t>::max();

// `text` as a whole number from `low` to `high`; nothing when it is not one.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t low, std::int64_t high);

// The parameter `name` as a whole number from `low` to `high` (kNoUpperBound: no bound), or
// `fallback` when it is absent; without a fallback it must be given. Else malformed, with a
// text that names the parameter and says what it takes.
Result<std::int64_t> numberParameter(const QueryParameters& parameters, const std::string& name,
                                     std::optional<std::int64_t> fallback, std::int64_t low,
                                     std::int64_t high);

}  // namespace ml::cp
