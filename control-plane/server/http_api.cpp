/*
 * Turns HTTP requests into calls on the service and its results into answers. A request passes the
 * token check of its caller's kind, agent or administrator, then has its body or parameters
 * decoded, and only then reaches the service. Malformed input is answered with 400 and the reason,
 * while most internal failures go to the log and the caller sees only a general 500. Agent
 * handlers check the token themselves; administrator handlers rely on the wrapper that routes()
 * puts around them.
 */
#include "control-plane/server/http_api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "common/json.h"
#include "common/time_text.h"
#include "control-plane/server/admin_json.h"
#include "control-plane/server/incidents_csv.h"
#include "control-plane/service/incident_query.h"
#include "control-plane/service/log.h"

namespace ml::cp {
namespace {

constexpr std::string_view kTextKey = "text";
// The space belongs to the prefix, so cutting off its length leaves the bare token.
constexpr std::string_view kBearer = "Bearer ";

// One text serves both cases, so the answer does not tell the caller which it was.
constexpr std::string_view kUnauthorized = "missing or unknown bearer token";
constexpr std::string_view kInvalidJson = "invalid JSON: ";
constexpr std::string_view kUnknownToken = "unknown or expired mapping token";

constexpr int kDefaultAlertLimit = 100;
constexpr int kMaxAlertLimit = 1000;
constexpr std::string_view kNoSuchAlertGroup = "no such alert group";
constexpr UnixSeconds kDefaultBucketSeconds = 3600;
constexpr UnixSeconds kDefaultWindowSeconds = 7 * 24 * 3600;

HttpResponse answerJson(int status, std::string body) {
  return HttpResponse{status, std::string(kJsonType), {}, std::move(body)};
}

// HTTP requires a 401 to name the scheme it expects, hence the extra header.
HttpResponse unauthorized() {
  auto answer = jsonError(401, kUnauthorized);
  answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  return answer;
}

// The scheme is compared without regard to case, as HTTP compares schemes.
std::string bearerToken(const HttpRequest& request) {
  const std::string& header = request.authorization;
  // The length test comes first because std::equal reads as many characters of the header as
  // kBearer has. It also turns "Bearer " with nothing after it into an empty token, the same
  // result as a missing header or another scheme. "bearer abc" gives "abc".
  if (header.size() <= kBearer.size() ||
      !std::equal(kBearer.begin(), kBearer.end(), header.begin(), [](char a, char b) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F may have;
        // the cast prevents that.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      })) {
    return {};
  }
  return header.substr(kBearer.size());
}

// Gives the decoded record, or the decoder's error wrapped with kInvalidJson, whose text the
// handlers send back with a 400.
template <class Record>
Result<Record> decodeBody(const HttpRequest& request) {
  auto decoded = json::decode<Record>(request.body, json::Framing::single);
  if (decoded) return std::move(decoded.value());
  return wrapError(kInvalidJson, decoded.error());
}

// A query parameter as a positive number, or the default when absent or not one.
std::int64_t numberParameter(const HttpRequest& request, const std::string& name,
                             std::int64_t fallback) {
  const auto parameter = request.query.find(name);
  if (parameter == request.query.end()) return fallback;
  const std::string& text = parameter->second;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "50x" parses as 50 but stops early, so it gives the
  // fallback. So do an empty text, "0", "-5" and a number too large for 64 bits. The caller is not
  // told; boundedParameter is the strict counterpart.
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

// The request as the admin log line gives it: its path and parameters, each byte outside the
// characters a URL leaves unescaped written as %XX, so that no parameter can break the line.
std::string loggedTarget(const HttpRequest& request) {
  const auto escaped = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
      // Unsigned, because a negative char would be undefined in std::isalnum and would index kHex
      // out of bounds.
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
        out.push_back(c);
      } else {
        // High half first, then low: a line feed, 0x0A, gives the digits 0 and A, so "%0A".
        out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
      }
    }
    return out;
  };
  std::string target = escaped(request.path);
  // The first parameter follows '?', the later ones '&': path /x with a=1 and b=2 becomes
  // "/x?a=1&b=2". The separators stay unambiguous because escaping turns these characters into %XX
  // inside names and values.
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    target += separator + escaped(name) + "=" + escaped(value);
    separator = '&';
  }
  return target;
}

// A whole-number query parameter from `low` to `high`, or `fallback` when it is absent (without
// one, it must be given); else why not, for a 400.
Result<std::int64_t> boundedParameter(const HttpRequest& request, const std::string& name,
                                      std::optional<std::int64_t> fallback, std::int64_t low,
                                      std::int64_t high) {
  const auto parameter = request.query.find(name);
  if (parameter == request.query.end()) {
    if (fallback) return *fallback;
    return Error{ErrorKind::malformed, name + ": missing"};
  }
  const std::string& text = parameter->second;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses what numberParameter would replace by its default, including trailing characters and
  // overflow. Both bounds are allowed values.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    // The largest 64-bit value as `high` means no upper bound worth naming: "group: want a whole
    // number from 1 up", but "limit: want a whole number from 1 to 1000".
    return Error{ErrorKind::malformed, name + ": want a whole number from " + std::to_string(low) +
                                           (high == std::numeric_limits<std::int64_t>::max()
                                                ? " up"
                                                : " to " + std::to_string(high))};
  }
  return value;
}

// An absent state means the same as "all". The words are compared exactly, so "Active" or an empty
// value is an error, which the caller turns into a 400.
Result<AlertGroupFilter> alertGroupFilter(const HttpRequest& request) {
  const auto parameter = request.query.find("state");
  if (parameter == request.query.end() || parameter->second == "all") return AlertGroupFilter::all;
  if (parameter->second == "active") return AlertGroupFilter::active;
  if (parameter->second == "acknowledged") return AlertGroupFilter::acknowledged;
  return Error{ErrorKind::malformed, "state: want all, active or acknowledged"};
}

// Shared ending of the administrators' reads: `render` runs only on rows that were read, and turns
// them into the JSON body. On failure the error's text stays in the log.
template <class Rows, class Render>
HttpResponse answerAdmin(Result<Rows> rows, Render render) {
  if (!rows) {
    logLine("[admin] " + rows.error().text);
    return jsonError(500, kInternalError);
  }
  return answerJson(200, render(*rows));
}

}  // namespace

HttpApi::HttpApi(Service& service, const Reloadable<AgentTokens>& agents,
                 const Reloadable<Administrators>& administrators, std::chrono::hours silentAfter,
                 Clock clock)
    : service_(service),
      agents_(agents),
      administrators_(administrators),
      silentAfter_(silentAfter),
      clock_(std::move(clock)) {}

// A token whose digest cannot be computed says nothing about the caller: the request is not
// refused as unauthorized but answered as the server's own failure.
HttpResponse HttpApi::asAgent(const HttpRequest& request,
                              const std::function<HttpResponse(const std::string&)>& handle) const {
  // The result has two layers: an outer error means the lookup itself failed, an empty inner value
  // means no agent has this token. They must be tested in this order. The token set is fetched
  // anew for each request, not kept.
  const auto agent = agents_.get()->agentFor(bearerToken(request));
  if (!agent) {
    logLine("[auth] " + agent.error().text);
    return jsonError(500, kInternalError);
  }
  if (!*agent) return unauthorized();
  return handle(**agent);
}

// Checks the token as asAgent does, but against the administrators, and logs the request once it
// is handled. A request refused here never gets that line.
HttpResponse HttpApi::asAdministrator(
    const HttpRequest& request, const std::function<HttpResponse(const std::string&)>& handle) {
  const auto administrator = administrators_.get()->administratorFor(bearerToken(request));
  if (!administrator) {
    logLine("[auth] " + administrator.error().text);
    return jsonError(500, kInternalError);
  }
  if (!*administrator) return unauthorized();
  const std::string& name = **administrator;
  // The handler runs before the log line is written, since the line ends with the answer's status.
  HttpResponse answer = handle(name);
  logLine("[admin] " + name + " " + request.method + " " + loggedTarget(request) + " " +
          std::to_string(answer.status));
  return answer;
}

// The body is decoded inside the callback, so a caller without a valid token gets a 401 whatever
// it sent. The agent's name comes from the token, not from the body.
HttpResponse HttpApi::inspect(const HttpRequest& request) {
  return asAgent(request, [&](const std::string& agent) {
    const auto body = decodeBody<endpoint::InspectRequest>(request);
    if (!body) return jsonError(400, body.error().text);
    return answerJson(200, json::encode(service_.inspect(agent, *body), json::Escaping::html));
  });
}

HttpResponse HttpApi::alert(const HttpRequest& request) {
  return asAgent(request, [&](const std::string& agent) {
    const auto body = decodeBody<endpoint::AlertRequest>(request);
    if (!body) return jsonError(400, body.error().text);
    // Success has nothing to report and answers 204 with no body; a failure to keep the alert is
    // logged and answered with 500.
    if (auto kept = service_.alert(agent, *body); !kept) {
      logLine("[alert] " + kept.error().text);
      return jsonError(500, kInternalError);
    }
    return HttpResponse{204, {}, {}, {}};
  });
}

// An unmask that fails still carries the text unchanged, beside the error: the daemon uses an
// answer's text whatever its status, and must never be handed an empty one.
HttpResponse HttpApi::unmask(const HttpRequest& request) {
  return asAgent(request, [&](const std::string& agent) {
    const auto body = decodeBody<endpoint::UnmaskRequest>(request);
    if (!body) return jsonError(400, body.error().text);
    const auto restored = service_.unmask(agent, *body);
    HttpResponse answer;
    // Three outcomes: restored text gives 200, an empty inner value gives 404 for an unknown or
    // expired token, and an outer error gives 500. The last two share the writer, which already
    // holds the unchanged text.
    if (restored && *restored) {
      answer = answerJson(200, json::encode(**restored, json::Escaping::html));
    } else {
      json::ObjectWriter writer(json::Escaping::html);
      writer.text(kTextKey, body->Text);
      if (restored) {
        writer.text(kErrorKey, kUnknownToken);
        answer = answerJson(404, std::move(writer).finish());
      } else {
        logLine("[unmask] " + restored.error().text);
        writer.text(kErrorKey, kInternalError);
        answer = answerJson(500, std::move(writer).finish());
      }
    }
    // The answer may carry the values the mask kept back: no cache may keep it.
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
  });
}

HttpResponse HttpApi::recentAlerts(const HttpRequest& request) {
  // Lenient on purpose of the helper: limit=5000 is cut to 1000 and limit=abc becomes 100. The cap
  // also makes the narrowing to int below lossless.
  const auto limit =
      std::min<std::int64_t>(numberParameter(request, "limit", kDefaultAlertLimit), kMaxAlertLimit);
  return answerAdmin(service_.recentAlerts(static_cast<int>(limit)), alertsDocument);
}

HttpResponse HttpApi::inspectionsOverTime(const HttpRequest& request) {
  // The bucket width goes both to the query and to the document, so the rows are labelled with the
  // width they were grouped by. Without a usable `since`, the window starts seven days, 604800
  // seconds, before now.
  const auto bucket = numberParameter(request, "bucketSeconds", kDefaultBucketSeconds);
  const auto since = numberParameter(request, "since", clock_() - kDefaultWindowSeconds);
  return answerAdmin(service_.inspectionsOverTime(since, bucket),
                     [bucket](const auto& rows) { return inspectionsDocument(rows, bucket); });
}

HttpResponse HttpApi::kindCounts(const HttpRequest& request) {
  const auto since = numberParameter(request, "since", clock_() - kDefaultWindowSeconds);
  return answerAdmin(service_.kindCounts(since), kindsDocument);
}

HttpResponse HttpApi::agents(const HttpRequest&) {
  return answerAdmin(service_.agents(), agentsDocument);
}

HttpResponse HttpApi::alertGroups(const HttpRequest& request) {
  // Unlike recentAlerts, a limit outside 1 to 1000 is refused with a 400, not adjusted.
  const auto limit = boundedParameter(request, "limit", kDefaultAlertLimit, 1, kMaxAlertLimit);
  if (!limit) return jsonError(400, limit.error().text);
  const auto filter = alertGroupFilter(request);
  if (!filter) return jsonError(400, filter.error().text);
  return answerAdmin(service_.alertGroups(*filter, static_cast<int>(*limit)), alertGroupsDocument);
}

// Both numbers must be given and be at least 1; they are checked before the service is called, so
// a malformed request changes nothing. The administrator's name comes from the token check and is
// passed on with the acknowledgement.
HttpResponse HttpApi::acknowledgeAlertGroup(const HttpRequest& request,
                                            const std::string& administrator) {
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  const auto group = boundedParameter(request, "group", std::nullopt, 1, kLargest);
  if (!group) return jsonError(400, group.error().text);
  const auto through = boundedParameter(request, "through", std::nullopt, 1, kLargest);
  if (!through) return jsonError(400, through.error().text);
  const auto found = service_.acknowledgeAlertGroup(*group, *through, administrator);
  if (!found) {
    logLine("[admin] " + found.error().text);
    return jsonError(500, kInternalError);
  }
  // The call worked but found no such group, which is the caller's mistake and not a server
  // failure.
  if (!*found) return jsonError(404, kNoSuchAlertGroup);
  return HttpResponse{204, {}, {}, {}};
}

HttpResponse HttpApi::fleet(const HttpRequest&) {
  // The names come from the tokens and the sightings from the service; fleetOf brings the two
  // together. The lambda below may capture this local by reference because answerAdmin runs it
  // before returning.
  const auto enrolled = agents_.get()->digests().names();
  return answerAdmin(service_.agents(), [&](const std::vector<AgentSeen>& seen) {
    return fleetDocument(fleetOf(enrolled, seen, clock_(), silentAfter_), silentAfter_);
  });
}

// ---- Incidents ---------------------------------------------------------------------------------

HttpResponse HttpApi::blocked(const HttpRequest& request) {
  return asAgent(request, [&](const std::string& agent) {
    const auto body = decodeBody<endpoint::BlockedSendReport>(request);
    if (!body) return jsonError(400, body.error().text);
    if (auto kept = service_.blocked(agent, *body); !kept) {
      return jsonError(400, kept.error().text);
    }
    return HttpResponse{204, {}, {}, {}};
  });
}

HttpResponse HttpApi::incidents(const HttpRequest& request) {
  // The parser gets the current time and this route's limits; the CSV export uses the same parser
  // with limits of its own.
  const auto query = parseIncidentQuery(request.query, clock_(), kIncidentPageLimits);
  if (!query) return jsonError(400, query.error().text);
  return answerAdmin(service_.incidents(query->filter, query->before, query->limit),
                     incidentsDocument);
}

// The file is named for the time of the export, so that exports made one after another do not
// overwrite each other in a downloads folder.
HttpResponse HttpApi::incidentsCsv(const HttpRequest& request) {
  // Read once, so that the query and the file name rest on the same moment.
  const UnixSeconds now = clock_();
  const auto query = parseIncidentQuery(request.query, now, kIncidentExportLimits);
  if (!query) return jsonError(400, query.error().text);
  // Handles failure itself because answerAdmin would wrap the rows in a JSON answer.
  auto page = service_.incidents(query->filter, query->before, query->limit);
  if (!page) {
    logLine("[admin] " + page.error().text);
    return jsonError(500, kInternalError);
  }
  std::string stamp = rfc3339(now);
  // Colons are not allowed in file names on Windows. A time part of 12:34:56 becomes 123456.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  // The cp:: below is needed: inside this class the bare name finds the member function, not the
  // one that writes the rows.
  HttpResponse answer{
      200,
      std::string(kCsvType),
      {{"Content-Disposition", "attachment; filename=\"incidents-" + stamp + ".csv\""},
       {"Cache-Control", "no-store"},
       {"X-Content-Type-Options", "nosniff"}},
      cp::incidentsCsv(page->incidents)};
  // The rows leave no place for a cursor, so a header carries it, and only when the page has a
  // next one.
  if (page->next) answer.headers.emplace_back(kIncidentsNextHeader, cursorText(*page->next));
  return answer;
}

HttpResponse HttpApi::names(const HttpRequest&) {
  return answerJson(200, namesDocument());
}

// Every route captures this object's address, so the object must stay in place for as long as the
// routes are in use.
std::vector<HttpRoute> HttpApi::routes() {
  using Member = HttpResponse (HttpApi::*)(const HttpRequest&);
  const std::pair<std::string_view, Member> posts[] = {
      {endpoint::kInspectPath, &HttpApi::inspect},
      {endpoint::kAlertPath, &HttpApi::alert},
      {endpoint::kUnmaskPath, &HttpApi::unmask},
      {endpoint::kBlockedPath, &HttpApi::blocked},
  };
  // The admin API's reads.
  const std::pair<std::string_view, Member> gets[] = {
      {kAdminAlertsPath, &HttpApi::recentAlerts},
      {kAdminInspectionsPath, &HttpApi::inspectionsOverTime},
      {kAdminKindsPath, &HttpApi::kindCounts},
      {kAdminAgentsPath, &HttpApi::agents},
      {kAdminIncidentsPath, &HttpApi::incidents},
      {kAdminIncidentsCsvPath, &HttpApi::incidentsCsv},
      {kAdminNamesPath, &HttpApi::names},
  };
  std::vector<HttpRoute> routes;
  // Adds no token check of its own: the handlers in `posts` call asAgent themselves. A handler for
  // administrators must go through addAdmin instead, or it would answer without a token.
  const auto add = [&](std::string method, std::string_view path, Member member) {
    routes.push_back(
        {std::move(method), std::string(path),
         [this, member](const HttpRequest& request) { return (this->*member)(request); }});
  };
  // For administrators alone, each request logged with the administrator's name.
  const auto addAdmin = [&](std::string method, std::string_view path, Member member) {
    // The name is dropped here because a Member takes only the request; asAdministrator still logs
    // it.
    routes.push_back(
        {std::move(method), std::string(path), [this, member](const HttpRequest& request) {
           return asAdministrator(request,
                                  [&](const std::string&) { return (this->*member)(request); });
         }});
  };
  for (const auto& [path, member] : posts) add("POST", path, member);
  for (const auto& [path, member] : gets) addAdmin("GET", path, member);

  // Alert groups: read like the others, and acknowledged in the name of who asks.
  addAdmin("GET", kAdminAlertGroupsPath, &HttpApi::alertGroups);
  // Written out because acknowledgeAlertGroup also takes the administrator's name and so does not
  // fit Member.
  routes.push_back(
      {"POST", std::string(kAdminAcknowledgeAlertGroupPath), [this](const HttpRequest& request) {
         return asAdministrator(request, [&](const std::string& administrator) {
           return acknowledgeAlertGroup(request, administrator);
         });
       }});

  // The fleet, from the tokens file.
  addAdmin("GET", kAdminFleetPath, &HttpApi::fleet);
  return routes;
}

}  // namespace ml::cp
