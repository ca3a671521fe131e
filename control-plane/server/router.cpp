#include "control-plane/server/router.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "control-plane/server/log_lines.h"

namespace ml::cp {

HttpResponse Router::answer(const HttpRequest& request) const {
  const bool head = request.method == "HEAD";
  std::string allowed;
  for (const auto& route : routes_) {
    if (route.path != request.path) continue;
    if (route.method == request.method || (head && route.method == "GET")) {
      // The handlers answer their own failures; what reaches here is a throw from a library
      // under them (an allocation, the standard library, Boost), which must cost one answer,
      // not a worker thread or the server.
      try {
        return route.handler(request);
      } catch (const std::exception& failure) {
        logger_.log(
            fmt::format(message::kHandlerThrew, request.method, request.path, failure.what()));
        return jsonError(500, message::kInternalError);
      }
    }
    allowed += (allowed.empty() ? "" : ", ") + route.method;
    if (route.method == "GET") allowed += ", HEAD";
  }
  if (allowed.empty()) return jsonError(404, message::kNotFound);
  auto answer = jsonError(405, message::kMethodNotAllowed);
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

}  // namespace ml::cp
