/*
 * Registers a GET route for each embedded dashboard file and a redirect to the page from its path
 * without the last slash. A file's name decides both its route and its content type, and every
 * file is sent with the same security and caching headers.
 */
#include "control-plane/dashboard.h"

#include <string>

namespace ml::cp {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string contentTypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// The route patterns are regular expressions: a file's dots must match only dots.
std::string routeOf(std::string_view name) {
  std::string route(kDashboardPath);
  // The index is served at the directory itself, "/dashboard/", while a name such as "app.js" is
  // added to it as "app\.js".
  if (name == kIndex) return route;
  for (const char c : name) {
    if (c == '.') route += '\\';
    route += c;
  }
  return route;
}

}  // namespace

void installDashboard(httplib::Server& server) {
  for (const auto& file : dashboardFiles()) {
    // The handler keeps its own copy of the entry, since it runs long after the loop. The copy
    // holds views, so the embedded bytes must outlive the server.
    server.Get(routeOf(file.name), [file](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
      response.set_header("X-Content-Type-Options", "nosniff");
      response.set_header("Referrer-Policy", "no-referrer");
      // A browser may keep a copy but must check with the server before using it again.
      response.set_header("Cache-Control", "no-cache");
      response.set_content(std::string(file.contents), contentTypeOf(file.name));
    });
  }
  const std::string page(kDashboardPath);
  // Takes "/dashboard" to "/dashboard/"; without the slash, a relative link in the page would
  // resolve against the root.
  server.Get(page.substr(0, page.size() - 1),
             [page](const httplib::Request&, httplib::Response& response) {
               response.set_redirect(page);
             });
}

}  // namespace ml::cp
