#include "control-plane/server/authenticator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "control-plane/server/log_lines.h"

namespace ml::cp {
namespace {

constexpr std::string_view kBearer = "Bearer ";

HttpResponse unauthorized() {
  auto answer = jsonError(401, message::kUnauthorized);
  answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  return answer;
}

// The scheme is compared without regard to case, as HTTP compares schemes.
std::string bearerToken(const HttpRequest& request) {
  const std::string& header = request.authorization;
  if (header.size() <= kBearer.size() ||
      !std::equal(kBearer.begin(), kBearer.end(), header.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      })) {
    return {};
  }
  return header.substr(kBearer.size());
}

// The request as the admin log line gives it: its path and parameters, each byte outside the
// characters a URL leaves unescaped written as %XX, so that no parameter can break the line.
std::string loggedTarget(const HttpRequest& request) {
  const auto escaped = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
        out.push_back(c);
      } else {
        out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
      }
    }
    return out;
  };
  std::string target = escaped(request.path);
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    target += separator + escaped(name) + "=" + escaped(value);
    separator = '&';
  }
  return target;
}

}  // namespace

std::vector<HttpRoute> Authenticator::guard(std::vector<ApiRoute> routes) const {
  std::vector<HttpRoute> guarded;
  for (auto& route : routes) {
    guarded.push_back({std::move(route.method), std::move(route.path),
                       [this, audience = route.audience,
                        handle = std::move(route.handler)](const HttpRequest& request) {
                         return audience == Audience::agents ? asAgent(request, handle)
                                                             : asAdministrator(request, handle);
                       }});
  }
  return guarded;
}

// A token whose digest cannot be computed says nothing about the caller: the request is not
// refused as unauthorized but answered as the server's own failure.
HttpResponse Authenticator::asAgent(const HttpRequest& request, const CallerHandler& handle) const {
  const auto agent = agents_.get()->agentFor(bearerToken(request));
  if (!agent) {
    logger_.log(fmt::format(message::kAuthFailed, agent.error().text));
    return jsonError(500, message::kInternalError);
  }
  if (!*agent) return unauthorized();
  return handle(request, **agent);
}

HttpResponse Authenticator::asAdministrator(const HttpRequest& request,
                                            const CallerHandler& handle) const {
  const auto administrator = administrators_.get()->administratorFor(bearerToken(request));
  if (!administrator) {
    logger_.log(fmt::format(message::kAuthFailed, administrator.error().text));
    return jsonError(500, message::kInternalError);
  }
  if (!*administrator) return unauthorized();
  const std::string& name = **administrator;
  HttpResponse answer = handle(request, name);
  logger_.log(fmt::format(message::kAdminRequest, name, request.method, loggedTarget(request),
                          answer.status));
  return answer;
}

}  // namespace ml::cp
