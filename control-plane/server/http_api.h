#pragma once

// The control plane's HTTP face: the endpoint paths the daemon posts to, with bearer
// authentication, and the admin API, for the administrators alone. Every admin request the
// server answers for an administrator is logged with that administrator's name. Every error is a
// JSON object {"error": "..."}.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "control-plane/server/http_server.h"
#include "control-plane/service/reloadable.h"
#include "control-plane/service/service.h"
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

class HttpApi {
 public:
  // An enrolled agent not heard from for longer than `silentAfter` is shown as silent. The admin
  // routes read the time from `clock`: the default windows, the fleet's silence, the export's
  // name.
  HttpApi(Service& service, const Reloadable<AgentTokens>& agents,
          const Reloadable<Administrators>& administrators, std::chrono::hours silentAfter,
          Clock clock);

  // The endpoint and admin routes; they use this object, which must outlive the server.
  std::vector<HttpRoute> routes();

 private:
  HttpResponse inspect(const HttpRequest& request);
  HttpResponse alert(const HttpRequest& request);
  HttpResponse unmask(const HttpRequest& request);
  HttpResponse recentAlerts(const HttpRequest& request);
  HttpResponse inspectionsOverTime(const HttpRequest& request);
  HttpResponse kindCounts(const HttpRequest& request);
  HttpResponse agents(const HttpRequest& request);
  // Alert groups, and their acknowledgement by the administrator who asks.
  HttpResponse alertGroups(const HttpRequest& request);
  HttpResponse acknowledgeAlertGroup(const HttpRequest& request, const std::string& administrator);
  // Every agent of the tokens file, heard from or not.
  HttpResponse fleet(const HttpRequest& request);
  HttpResponse blocked(const HttpRequest& request);
  HttpResponse incidents(const HttpRequest& request);
  HttpResponse incidentsCsv(const HttpRequest& request);
  HttpResponse names(const HttpRequest& request);
  // Answers with `handle` for the agent whose token the request bears; 401 for anyone else.
  HttpResponse asAgent(const HttpRequest& request,
                       const std::function<HttpResponse(const std::string&)>& handle) const;
  // Answers with `handle` for the administrator whose token the request bears, and logs who
  // asked what and the answer's status; 401 for anyone else.
  HttpResponse asAdministrator(const HttpRequest& request,
                               const std::function<HttpResponse(const std::string&)>& handle);

  Service& service_;
  const Reloadable<AgentTokens>& agents_;
  const Reloadable<Administrators>& administrators_;
  const std::chrono::hours silentAfter_;
  const Clock clock_;
};

}  // namespace ml::cp
