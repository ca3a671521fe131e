#pragma once

// The agents' API: the endpoint paths the daemon posts to, each answered for the agent whose
// token the request bears (see Authenticator). Every error is a JSON object {"error": "..."}.

#include <string>
#include <vector>

#include "common/log.h"
#include "control-plane/server/authenticator.h"
#include "control-plane/service/inspection_service.h"

namespace ml::cp {

class AgentApi {
 public:
  AgentApi(InspectionService& service, const Logger& logger) : service_(service), logger_(logger) {}

  // The routes, for the agents; they use this object, which must outlive the server.
  std::vector<ApiRoute> routes();

 private:
  HttpResponse inspect(const HttpRequest& request, const std::string& agent);
  HttpResponse alert(const HttpRequest& request, const std::string& agent);
  HttpResponse unmask(const HttpRequest& request, const std::string& agent);
  HttpResponse blocked(const HttpRequest& request, const std::string& agent);

  InspectionService& service_;
  const Logger& logger_;
};

}  // namespace ml::cp
