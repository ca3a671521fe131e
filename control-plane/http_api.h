#pragma once

// The control plane's HTTP face: the endpoint paths the daemon posts to, with bearer
// authentication, and the read-only admin API. Every error is a JSON object {"error": "..."}.

#include <optional>
#include <string_view>
#include <vector>

#include "control-plane/http_server.h"
#include "control-plane/reloadable.h"
#include "control-plane/service.h"
#include "control-plane/tokens.h"

namespace ml::cp {

inline constexpr std::string_view kAdminAlertsPath = "/admin/alerts";
inline constexpr std::string_view kAdminInspectionsPath = "/admin/inspections";
inline constexpr std::string_view kAdminKindsPath = "/admin/kinds";
inline constexpr std::string_view kAdminAgentsPath = "/admin/agents";
inline constexpr std::string_view kAdminIncidentsPath = "/admin/incidents";
inline constexpr std::string_view kAdminIncidentsCsvPath = "/admin/incidents.csv";
inline constexpr std::string_view kAdminNamesPath = "/admin/names";
// On a CSV export that holds fewer incidents than the filter matches: the cursor that goes on.
inline constexpr std::string_view kIncidentsNextHeader = "X-Incidents-Next";

class HttpApi {
 public:
  HttpApi(Service& service, const Reloadable<AgentTokens>& agents,
          std::optional<TokenDigest> adminToken);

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
  HttpResponse blocked(const HttpRequest& request);
  HttpResponse incidents(const HttpRequest& request);
  HttpResponse incidentsCsv(const HttpRequest& request);
  HttpResponse names(const HttpRequest& request);
  std::optional<std::string> agentOf(const HttpRequest& request) const;
  bool isAdmin(const HttpRequest& request) const;

  Service& service_;
  const Reloadable<AgentTokens>& agents_;
  const std::optional<TokenDigest> adminToken_;
};

}  // namespace ml::cp
