#pragma once

#include <string>
#include <vector>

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

}  // namespace ml::agentd
