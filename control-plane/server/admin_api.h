#pragma once

// The administrators' API: what the dashboard reads and the acknowledgement of alert groups,
// each answered for the administrator whose token the request bears (see Authenticator). Every
// error is a JSON object {"error": "..."}; a number parameter outside its bounds, or not a whole
// number, is answered 400 with the parameter and what it takes (see query_parameters.h).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "control-plane/server/authenticator.h"
#include "control-plane/service/admin_queries.h"
#include "control-plane/service/clock.h"
#include "control-plane/service/reloadable.h"
#include "control-plane/service/tokens.h"

namespace ml::cp {

inline constexpr std::string_view kAdminAlertsPath = "/admin/alerts";
inline constexpr std::string_view kAdminInspectionsPath = "/admin/inspections";
inline constexpr std::string_view kAdminKindsPath = "/admin/kinds";
inline constexpr std::string_view kAdminAgentsPath = "/admin/agents";
inline constexpr std::string_view kAdminAlertGroupsPath = "/admin/alert-groups";
inline constexpr std::string_view kAdminAcknowledgeAlertGroupPath =
    "/admin/alert-groups/acknowledge";
inline constexpr std::string_view kAdminFleetPath = "/admin/fleet";
inline constexpr std::string_view kAdminIncidentsPath = "/admin/incidents";
inline constexpr std::string_view kAdminIncidentsCsvPath = "/admin/incidents.csv";
inline constexpr std::string_view kAdminNamesPath = "/admin/names";
// On a CSV export that holds fewer incidents than the filter matches: the cursor that goes on.
inline constexpr std::string_view kIncidentsNextHeader = "X-Incidents-Next";

class AdminApi {
 public:
  // An enrolled agent not heard from for longer than `silentAfter` is shown as silent. The
  // routes read the time from `clock`: the default windows, the fleet's silence, the export's
  // name.
  AdminApi(AdminQueries& queries, const Reloadable<AgentTokens>& agents,
           std::chrono::hours silentAfter, const Logger& logger, Clock clock);

  // The routes, for the administrators; they use this object, which must outlive the server.
  std::vector<ApiRoute> routes();

 private:
  HttpResponse recentAlerts(const HttpRequest& request);
  HttpResponse inspectionsOverTime(const HttpRequest& request);
  HttpResponse kindCounts(const HttpRequest& request);
  HttpResponse agents(const HttpRequest& request);
  HttpResponse alertGroups(const HttpRequest& request);
  // Made in the name of the administrator who asks.
  HttpResponse acknowledgeAlertGroup(const HttpRequest& request, const std::string& administrator);
  // Every agent of the tokens file, heard from or not.
  HttpResponse fleet(const HttpRequest& request);
  HttpResponse incidents(const HttpRequest& request);
  HttpResponse incidentsCsv(const HttpRequest& request);
  HttpResponse names(const HttpRequest& request);

  // The rows' document, or a 500 for a query that failed, logged.
  template <class Rows, class Render>
  HttpResponse documentOf(const Result<Rows>& rows, Render render) const;
  HttpResponse failed(const Error& error) const;

  AdminQueries& queries_;
  const Reloadable<AgentTokens>& agents_;
  const std::chrono::hours silentAfter_;
  const Logger& logger_;
  const Clock clock_;
};

}  // namespace ml::cp
