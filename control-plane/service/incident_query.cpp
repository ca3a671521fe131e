#include "control-plane/service/incident_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "control-plane/service/kinds.h"
#include "control-plane/service/log_lines.h"
#include "control-plane/service/query_parameters.h"
#include "protocol/action.h"

namespace ml::cp {
namespace {

constexpr char kCursorSeparator = '.';

constexpr std::array<std::string_view, 9> kParameters{"agent", "search", "app",    "action", "kind",
                                                      "since", "until",  "before", "limit"};

Error refused(std::string text) {
  return Error{ErrorKind::malformed, std::move(text)};
}

std::optional<IncidentCursor> cursorOf(std::string_view text) {
  const auto separator = text.find(kCursorSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  const auto time = wholeNumber(text.substr(0, separator), 0, kMaxUnixSeconds);
  const auto id = wholeNumber(text.substr(separator + 1), 1, kNoUpperBound);
  if (!time || !id) return std::nullopt;
  return IncidentCursor{*time, *id};
}

// Reads the parameters one by one into the query; the first one out of bounds is the error.
class Reader {
 public:
  Reader(UnixSeconds now, IncidentLimits limits) {
    query_.filter.since = now - kDefaultIncidentWindowSeconds;
    query_.limit = limits.defaultLimit;
    limits_ = limits;
  }

  Result<void> read(std::string_view name, const std::string& value) {
    if (name == "agent" || name == "search") {
      if (value.size() > kMaxAgentParameterBytes) {
        return refused(fmt::format(message::kWantBytes, name, kMaxAgentParameterBytes));
      }
      (name == "agent" ? query_.filter.agent : query_.filter.agentSearch) = value;
    } else if (name == "app") {
      if (value.size() > kMaxAppParameterBytes) {
        return refused(fmt::format(message::kWantBytes, name, kMaxAppParameterBytes));
      }
      query_.filter.app = value;
    } else if (name == "action") {
      if (value != actionWord(Action::mask) && value != actionWord(Action::block)) {
        return refused(std::string(message::kWantAction));
      }
      query_.filter.action = value;
    } else if (name == "kind") {
      if (!kindNamed(value)) return refused(std::string(message::kWantKind));
      query_.filter.kind = value;
    } else if (name == "since" || name == "until") {
      const auto seconds = wholeNumber(value, 0, kMaxUnixSeconds);
      if (!seconds) {
        return refused(fmt::format(message::kWantUnixSeconds, name, kMaxUnixSeconds));
      }
      if (name == "since") {
        query_.filter.since = *seconds;
      } else {
        query_.filter.until = *seconds;
      }
    } else if (name == "before") {
      query_.before = cursorOf(value);
      if (!query_.before) return refused(std::string(message::kWantCursor));
    } else {
      const auto limit = wholeNumber(value, 1, limits_.maxLimit);
      if (!limit) {
        return refused(fmt::format(message::kWantLimit, limits_.maxLimit));
      }
      query_.limit = static_cast<int>(*limit);
    }
    return {};
  }

  Result<IncidentQuery> finish() && {
    if (query_.filter.until && *query_.filter.until <= query_.filter.since) {
      return refused(std::string(message::kWantUntilAfterSince));
    }
    return std::move(query_);
  }

 private:
  IncidentQuery query_;
  IncidentLimits limits_{};
};

}  // namespace

Result<IncidentQuery> parseIncidentQuery(const std::map<std::string, std::string>& parameters,
                                         UnixSeconds now, IncidentLimits limits) {
  Reader reader(now, limits);
  for (const auto& [name, value] : parameters) {
    if (std::find(kParameters.begin(), kParameters.end(), name) == kParameters.end()) {
      return refused(fmt::format(message::kUnknownIncidentParameter, name));
    }
    if (value.empty()) continue;
    if (auto read = reader.read(name, value); !read) return read.error();
  }
  return std::move(reader).finish();
}

std::string cursorText(const IncidentCursor& cursor) {
  return std::to_string(cursor.time) + kCursorSeparator + std::to_string(cursor.id);
}

}  // namespace ml::cp
