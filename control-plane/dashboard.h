#pragma once

// The administrators' dashboard: a static page built into the program. The page holds no data
// and no secret; the browser reads the admin API with the admin token the administrator gives
// it, so serving the page itself needs no token.

#include <httplib.h>

#include <span>
#include <string_view>

namespace ml::cp {

inline constexpr std::string_view kDashboardPath = "/dashboard/";

struct DashboardFile {
  std::string_view name;  // relative to kDashboardPath; "index.html" is the page itself
  std::string_view contents;
};

// The files of control-plane/dashboard/, embedded at build time.
std::span<const DashboardFile> dashboardFiles();

// GET kDashboardPath and its files, with a Content-Security-Policy that lets the page load
// only its own script and style and talk only to this server.
void installDashboard(httplib::Server& server);

}  // namespace ml::cp
