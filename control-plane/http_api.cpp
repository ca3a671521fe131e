#include "control-plane/http_api.h"

#include <charconv>

#include "agent/common/json.h"
#include "control-plane/admin_json.h"
#include "control-plane/log.h"

namespace ml::cp {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kErrorKey = "error";
constexpr std::string_view kTextKey = "text";
constexpr std::string_view kBearer = "Bearer ";

constexpr std::string_view kUnauthorized = "missing or unknown bearer token";
constexpr std::string_view kInvalidJson = "invalid JSON: ";
constexpr std::string_view kTooLarge = "request body too large";
constexpr std::string_view kUnknownToken = "unknown or expired mapping token";
constexpr std::string_view kInternal = "internal error";
constexpr std::string_view kNotFound = "not found";
constexpr std::string_view kBadRequest = "bad request";

constexpr int kDefaultAlertLimit = 100;
constexpr int kMaxAlertLimit = 1000;
constexpr UnixSeconds kDefaultBucketSeconds = 3600;
constexpr UnixSeconds kDefaultWindowSeconds = 7 * 24 * 3600;

std::string_view libraryErrorMessage(int status) {
  switch (status) {
    case 413:
      return kTooLarge;
    case 404:
      return kNotFound;
    default:
      return kBadRequest;
  }
}

// {"error": "..."}, the body of every error answer.
std::string errorDocument(std::string_view message) {
  json::ObjectWriter writer(json::Escaping::html);
  writer.text(kErrorKey, message);
  return std::move(writer).finish();
}

void answerJson(httplib::Response& response, int status, std::string body) {
  response.status = status;
  response.set_content(std::move(body), std::string(kJson));
}

void answerError(httplib::Response& response, int status, std::string_view message) {
  answerJson(response, status, errorDocument(message));
}

// The scheme is compared without regard to case, as HTTP compares schemes.
std::string bearerToken(const httplib::Request& request) {
  std::string header = request.get_header_value("Authorization");
  if (header.size() <= kBearer.size() ||
      !std::equal(kBearer.begin(), kBearer.end(), header.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      })) {
    return {};
  }
  return header.substr(kBearer.size());
}

template <class Record>
std::optional<Record> decodeBody(const httplib::Request& request, httplib::Response& response) {
  auto decoded = json::decode<Record>(request.body, json::Framing::single);
  if (decoded) return std::move(decoded.value());
  answerError(response, 400, std::string(kInvalidJson) + decoded.error().message);
  return std::nullopt;
}

// A query parameter as a positive number, or the default when absent or not one.
std::int64_t numberParameter(const httplib::Request& request, const char* name,
                             std::int64_t fallback) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

template <class Rows, class Render>
void answerAdmin(httplib::Response& response, Result<Rows> rows, Render render) {
  if (!rows) {
    logLine("[admin] " + rows.error().message);
    answerError(response, 500, kInternal);
    return;
  }
  answerJson(response, 200, render(*rows));
}

}  // namespace

HttpApi::HttpApi(Service& service, const AgentTokens& agents, std::optional<TokenDigest> adminToken)
    : service_(service), agents_(agents), adminToken_(adminToken) {}

std::optional<std::string> HttpApi::agentOf(const httplib::Request& request,
                                            httplib::Response& response) const {
  auto agent = agents_.agentFor(bearerToken(request));
  if (!agent) {
    response.set_header("WWW-Authenticate", "Bearer");
    answerError(response, 401, kUnauthorized);
  }
  return agent;
}

bool HttpApi::isAdmin(const httplib::Request& request, httplib::Response& response) const {
  if (adminToken_ && sameDigest(*adminToken_, digestOf(bearerToken(request)))) return true;
  response.set_header("WWW-Authenticate", "Bearer");
  answerError(response, 401, kUnauthorized);
  return false;
}

void HttpApi::inspect(const httplib::Request& request, httplib::Response& response) {
  const auto agent = agentOf(request, response);
  if (!agent) return;
  const auto body = decodeBody<endpoint::InspectRequest>(request, response);
  if (!body) return;
  answerJson(response, 200, json::encode(service_.inspect(*agent, *body), json::Escaping::html));
}

void HttpApi::alert(const httplib::Request& request, httplib::Response& response) {
  const auto agent = agentOf(request, response);
  if (!agent) return;
  const auto body = decodeBody<endpoint::AlertRequest>(request, response);
  if (!body) return;
  if (auto error = service_.alert(*agent, *body)) {
    logLine("[alert] " + error->message);
    answerError(response, 500, kInternal);
    return;
  }
  response.status = 204;
}

// An unmask that fails still carries the text unchanged, beside the error: the daemon uses an
// answer's text whatever its status, and must never be handed an empty one.
void HttpApi::unmask(const httplib::Request& request, httplib::Response& response) {
  const auto agent = agentOf(request, response);
  if (!agent) return;
  const auto body = decodeBody<endpoint::UnmaskRequest>(request, response);
  if (!body) return;
  const auto outcome = service_.unmask(*agent, *body);
  // The answer may carry the values the mask kept back: no cache may keep it.
  response.set_header("Cache-Control", "no-store");
  if (outcome.status == UnmaskOutcome::Status::restored) {
    answerJson(response, 200, json::encode(outcome.response, json::Escaping::html));
    return;
  }
  json::ObjectWriter writer(json::Escaping::html);
  writer.text(kTextKey, outcome.response.Text);
  if (outcome.status == UnmaskOutcome::Status::unknownToken) {
    writer.text(kErrorKey, kUnknownToken);
    answerJson(response, 404, std::move(writer).finish());
    return;
  }
  logLine("[unmask] " + outcome.error->message);
  writer.text(kErrorKey, kInternal);
  answerJson(response, 500, std::move(writer).finish());
}

void HttpApi::install(httplib::Server& server, std::size_t maxBodyBytes) {
  server.set_payload_max_length(maxBodyBytes);
  server.Post(std::string(endpoint::kInspectPath),
              [this](const auto& request, auto& response) { inspect(request, response); });
  server.Post(std::string(endpoint::kAlertPath),
              [this](const auto& request, auto& response) { alert(request, response); });
  server.Post(std::string(endpoint::kUnmaskPath),
              [this](const auto& request, auto& response) { unmask(request, response); });

  server.Get(std::string(kAdminAlertsPath), [this](const auto& request, auto& response) {
    if (!isAdmin(request, response)) return;
    const auto limit = std::min<std::int64_t>(numberParameter(request, "limit", kDefaultAlertLimit),
                                              kMaxAlertLimit);
    answerAdmin(response, service_.recentAlerts(static_cast<int>(limit)), alertsDocument);
  });
  server.Get(std::string(kAdminInspectionsPath), [this](const auto& request, auto& response) {
    if (!isAdmin(request, response)) return;
    const auto bucket = numberParameter(request, "bucketSeconds", kDefaultBucketSeconds);
    const auto since = numberParameter(request, "since", systemClock() - kDefaultWindowSeconds);
    answerAdmin(response, service_.inspectionsOverTime(since, bucket),
                [bucket](const auto& rows) { return inspectionsDocument(rows, bucket); });
  });
  server.Get(std::string(kAdminKindsPath), [this](const auto& request, auto& response) {
    if (!isAdmin(request, response)) return;
    const auto since = numberParameter(request, "since", systemClock() - kDefaultWindowSeconds);
    answerAdmin(response, service_.kindCounts(since), kindsDocument);
  });
  server.Get(std::string(kAdminAgentsPath), [this](const auto& request, auto& response) {
    if (!isAdmin(request, response)) return;
    answerAdmin(response, service_.agents(), agentsDocument);
  });

  // Answers the library makes itself (413 over the cap, 404, 405) get a JSON body too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answerError(response, response.status, libraryErrorMessage(response.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace ml::cp
