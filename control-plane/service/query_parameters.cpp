/*
 * Reads a request's numeric query parameters in two steps: numberParameter looks the name up and
 * settles absence, and wholeNumber judges the text it finds, so a fallback can stand in for an
 * absent parameter but not for a bad one.
 */
#include "control-plane/service/query_parameters.h"

#include <fmt/format.h>

#include <charconv>

#include "control-plane/service/log_lines.h"

namespace ml::cp {

std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t low,
                                        std::int64_t high) {
  // from_chars takes neither a leading space nor a plus sign, and it ignores the locale.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A minus is refused by hand because from_chars would read "-0" as 0, which lies within 0 to 10.
  // The end check refuses "10x", where parsing stops after 10.
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

Result<std::int64_t> numberParameter(const QueryParameters& parameters, const std::string& name,
                                     std::optional<std::int64_t> fallback, std::int64_t low,
                                     std::int64_t high) {
  const auto parameter = parameters.find(name);
  if (parameter == parameters.end()) {
    // The fallback is returned as given, without a check against the bounds.
    if (fallback) return *fallback;
    return Error{ErrorKind::malformed, fmt::format(message::kParameterMissing, name)};
  }
  if (const auto value = wholeNumber(parameter->second, low, high)) return *value;
  return Error{ErrorKind::malformed, high == kNoUpperBound
                                         ? fmt::format(message::kWantNumberFrom, name, low)
                                         : fmt::format(message::kWantNumberTo, name, low, high)};
}

}  // namespace ml::cp
