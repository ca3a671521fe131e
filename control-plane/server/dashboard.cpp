/*
 * Builds the route table for the embedded dashboard files: one GET route for each file, and one
 * that redirects the path without its slash. The answers are put together on each request from the
 * file's name and contents.
 */
#include "control-plane/server/dashboard.h"

#include <string>

namespace ml::cp {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The type follows from the name's ending, compared by exact case; with nosniff set on the answer,
// a browser will not guess a better type for an unlisted ending.
std::string contentTypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

std::vector<HttpRoute> dashboardRoutes() {
  std::vector<HttpRoute> routes;
  for (const auto& file : dashboardFiles()) {
    const std::string path =
        std::string(kDashboardPath) + (file.name == kIndex ? "" : std::string(file.name));
    // The lambda outlives the loop, so it holds its own copy of the file's entry.
    routes.push_back({"GET", path, [file](const HttpRequest&) {
                        return HttpResponse{
                            200,
                            contentTypeOf(file.name),
                            {{"Content-Security-Policy", std::string(kContentSecurityPolicy)},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-cache"}},
                            std::string(file.contents)};
                      }});
  }
  // Dropping the last character turns "/dashboard/" into "/dashboard". The redirect matters
  // because a browser resolves relative links against the last slash.
  const std::string page(kDashboardPath);
  routes.push_back({"GET", page.substr(0, page.size() - 1), [page](const HttpRequest&) {
                      return HttpResponse{302, {}, {{"Location", page}}, {}};
                    }});
  return routes;
}

}  // namespace ml::cp
