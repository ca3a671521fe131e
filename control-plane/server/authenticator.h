#pragma once

// Who may call a route is a property of the route, its audience, checked here and nowhere else:
// the request must bear the token of one of the audience (a bearer token, the scheme read
// without regard to case), or it is answered 401 before its handler runs. The handler is given
// the caller's name. Every request answered for an administrator is logged with that
// administrator's name, the request and the answer's status.

#include <functional>
#include <string>
#include <vector>

#include "common/log.h"
#include "control-plane/server/http_messages.h"
#include "control-plane/service/reloadable.h"
#include "control-plane/service/tokens.h"

namespace ml::cp {

enum class Audience { agents, administrators };

// A handler that knows who calls: the agent's or the administrator's name.
using CallerHandler = std::function<HttpResponse(const HttpRequest&, const std::string& caller)>;

struct ApiRoute {
  std::string method;
  std::string path;
  Audience audience;
  CallerHandler handler;
};

class Authenticator {
 public:
  // The tokens are read anew for each request, so that a reload holds from the next one.
  Authenticator(const Reloadable<AgentTokens>& agents,
                const Reloadable<Administrators>& administrators, const Logger& logger)
      : agents_(agents), administrators_(administrators), logger_(logger) {}

  // The routes as the server takes them, each behind its audience's check. They use this
  // object, which must outlive the server.
  std::vector<HttpRoute> guard(std::vector<ApiRoute> routes) const;

 private:
  HttpResponse asAgent(const HttpRequest& request, const CallerHandler& handle) const;
  HttpResponse asAdministrator(const HttpRequest& request, const CallerHandler& handle) const;

  const Reloadable<AgentTokens>& agents_;
  const Reloadable<Administrators>& administrators_;
  const Logger& logger_;
};

}  // namespace ml::cp
