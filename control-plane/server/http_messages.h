#pragma once

// The server's own request, response and route: what handlers see and answer, so that no file
// but the session's depends on the HTTP library.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ml::cp {

struct HttpRequest {
  std::string method;                        // "GET", "POST", ...
  std::string path;                          // the target up to '?', as sent
  std::map<std::string, std::string> query;  // its parameters, percent-decoded
  std::string authorization;                 // the Authorization header, empty when absent
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;                                   // none when empty
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type and length
  std::string body;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kErrorKey = "error";

// {"error": "<message>"}, with a JSON content type: the body of every error answer, the
// server's own included.
HttpResponse jsonError(int status, std::string_view message);

// A JSON document answered with `status`.
HttpResponse jsonAnswer(int status, std::string body);

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A GET route answers HEAD too, without the body. A path no route has is answered 404, a
// method a path does not take 405.
struct HttpRoute {
  std::string method;
  std::string path;
  HttpHandler handler;
};

}  // namespace ml::cp
