#pragma once

// Which handler answers a request, by its path and method, and the answer when none does: 404
// for a path no route has, 405 with the methods it takes for a method it does not. A GET route
// answers HEAD too; the server leaves the body out.

#include <vector>

#include "common/log.h"
#include "control-plane/server/http_messages.h"

namespace ml::cp {

class Router {
 public:
  Router(std::vector<HttpRoute> routes, const Logger& logger)
      : routes_(std::move(routes)), logger_(logger) {}

  // The handler's answer, or the router's own. A handler that throws costs its request a 500,
  // logged, never the thread that runs it.
  HttpResponse answer(const HttpRequest& request) const;

 private:
  const std::vector<HttpRoute> routes_;
  const Logger& logger_;
};

}  // namespace ml::cp
