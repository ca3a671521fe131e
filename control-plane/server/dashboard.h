#pragma once

// The administrators' dashboard: a static page built into the program. The page holds no data
// and no secret; the browser reads the admin API with the admin token the administrator gives
// it, so serving the page itself needs no token.

#include <span>
#include <string_view>
#include <vector>

#include "control-plane/server/http_server.h"

namespace ml::cp {

inline constexpr std::string_view kDashboardPath = "/dashboard/";

struct DashboardFile {
  std::string_view name;  // relative to kDashboardPath; "index.html" is the page itself
  std::string_view contents;
};

// The files of control-plane/dashboard/, embedded at build time.
std::span<const DashboardFile> dashboardFiles();

// GET kDashboardPath and its files, with a Content-Security-Policy that lets the page load
// only its own script and style and talk only to this server; the page's path without its
// slash redirects to it.
std::vector<HttpRoute> dashboardRoutes();

}  // namespace ml::cp
