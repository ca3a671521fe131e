#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/common/result.h"

namespace ml::agentd {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool keepBody = true;  // false: the answer body is discarded as it arrives
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpOutcome {
  std::optional<Error> error;  // the exchange did not complete
  HttpResponse response;
};

}  // namespace ml::agentd
