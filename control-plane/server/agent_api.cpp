#include "control-plane/server/agent_api.h"

#include <fmt/format.h>

#include "common/json.h"
#include "control-plane/server/log_lines.h"

namespace ml::cp {
namespace {

constexpr std::string_view kTextKey = "text";

template <class Record>
Result<Record> decodeBody(const HttpRequest& request) {
  auto decoded = json::decode<Record>(request.body, json::Framing::single);
  if (decoded) return std::move(decoded.value());
  return Error{decoded.error().kind, fmt::format(message::kInvalidJson, decoded.error().text)};
}

}  // namespace

std::vector<ApiRoute> AgentApi::routes() {
  using Member = HttpResponse (AgentApi::*)(const HttpRequest&, const std::string&);
  const std::pair<std::string_view, Member> posts[] = {
      {endpoint::kInspectPath, &AgentApi::inspect},
      {endpoint::kAlertPath, &AgentApi::alert},
      {endpoint::kUnmaskPath, &AgentApi::unmask},
      {endpoint::kBlockedPath, &AgentApi::blocked},
  };
  std::vector<ApiRoute> routes;
  for (const auto& [path, member] : posts) {
    routes.push_back({"POST", std::string(path), Audience::agents,
                      [this, member](const HttpRequest& request, const std::string& agent) {
                        return (this->*member)(request, agent);
                      }});
  }
  return routes;
}

HttpResponse AgentApi::inspect(const HttpRequest& request, const std::string& agent) {
  const auto body = decodeBody<endpoint::InspectRequest>(request);
  if (!body) return jsonError(400, body.error().text);
  return jsonAnswer(200, json::encode(service_.inspect(agent, *body), json::Escaping::html));
}

HttpResponse AgentApi::alert(const HttpRequest& request, const std::string& agent) {
  const auto body = decodeBody<endpoint::AlertRequest>(request);
  if (!body) return jsonError(400, body.error().text);
  if (auto kept = service_.alert(agent, *body); !kept) {
    logger_.log(fmt::format(message::kAlertFailed, kept.error().text));
    return jsonError(500, message::kInternalError);
  }
  return HttpResponse{204, {}, {}, {}};
}

// An unmask that fails still carries the text unchanged, beside the error: the daemon uses an
// answer's text whatever its status, and must never be handed an empty one.
HttpResponse AgentApi::unmask(const HttpRequest& request, const std::string& agent) {
  const auto body = decodeBody<endpoint::UnmaskRequest>(request);
  if (!body) return jsonError(400, body.error().text);
  const auto restored = service_.unmask(agent, *body);
  HttpResponse answer;
  if (restored && *restored) {
    answer = jsonAnswer(200, json::encode(**restored, json::Escaping::html));
  } else {
    json::ObjectWriter writer(json::Escaping::html);
    writer.text(kTextKey, body->Text);
    if (restored) {
      writer.text(kErrorKey, message::kUnknownMappingToken);
      answer = jsonAnswer(404, std::move(writer).finish());
    } else {
      logger_.log(fmt::format(message::kUnmaskFailed, restored.error().text));
      writer.text(kErrorKey, message::kInternalError);
      answer = jsonAnswer(500, std::move(writer).finish());
    }
  }
  // The answer may carry the values the mask kept back: no cache may keep it.
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

HttpResponse AgentApi::blocked(const HttpRequest& request, const std::string& agent) {
  const auto body = decodeBody<endpoint::BlockedSendReport>(request);
  if (!body) return jsonError(400, body.error().text);
  if (auto kept = service_.blocked(agent, *body); !kept) {
    return jsonError(400, kept.error().text);
  }
  return HttpResponse{204, {}, {}, {}};
}

}  // namespace ml::cp
