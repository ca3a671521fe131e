#include "control-plane/server/admin_api.h"

#include <fmt/format.h>

#include "common/time_text.h"
#include "control-plane/server/admin_json.h"
#include "control-plane/server/incidents_csv.h"
#include "control-plane/server/log_lines.h"
#include "control-plane/service/incident_query.h"
#include "control-plane/service/query_parameters.h"

namespace ml::cp {
namespace {

constexpr int kDefaultAlertLimit = 100;
constexpr int kMaxAlertLimit = 1000;
constexpr UnixSeconds kDefaultBucketSeconds = 3600;
constexpr UnixSeconds kDefaultWindowSeconds = 7 * 24 * 3600;

Result<AlertGroupFilter> alertGroupFilter(const HttpRequest& request) {
  const auto parameter = request.query.find("state");
  if (parameter == request.query.end() || parameter->second == "all") return AlertGroupFilter::all;
  if (parameter->second == "active") return AlertGroupFilter::active;
  if (parameter->second == "acknowledged") return AlertGroupFilter::acknowledged;
  return Error{ErrorKind::malformed, std::string(message::kWantAlertGroupState)};
}

}  // namespace

AdminApi::AdminApi(AdminQueries& queries, const Reloadable<AgentTokens>& agents,
                   std::chrono::hours silentAfter, const Logger& logger, Clock clock)
    : queries_(queries),
      agents_(agents),
      silentAfter_(silentAfter),
      logger_(logger),
      clock_(std::move(clock)) {}

template <class Rows, class Render>
HttpResponse AdminApi::documentOf(const Result<Rows>& rows, Render render) const {
  if (!rows) return failed(rows.error());
  return jsonAnswer(200, render(*rows));
}

HttpResponse AdminApi::failed(const Error& error) const {
  logger_.log(fmt::format(message::kAdminFailed, error.text));
  return jsonError(500, message::kInternalError);
}

std::vector<ApiRoute> AdminApi::routes() {
  using Member = HttpResponse (AdminApi::*)(const HttpRequest&);
  const std::pair<std::string_view, Member> reads[] = {
      {kAdminAlertsPath, &AdminApi::recentAlerts},
      {kAdminInspectionsPath, &AdminApi::inspectionsOverTime},
      {kAdminKindsPath, &AdminApi::kindCounts},
      {kAdminAgentsPath, &AdminApi::agents},
      {kAdminIncidentsPath, &AdminApi::incidents},
      {kAdminIncidentsCsvPath, &AdminApi::incidentsCsv},
      {kAdminNamesPath, &AdminApi::names},
      {kAdminAlertGroupsPath, &AdminApi::alertGroups},
      {kAdminFleetPath, &AdminApi::fleet},
  };
  std::vector<ApiRoute> routes;
  for (const auto& [path, member] : reads) {
    routes.push_back({"GET", std::string(path), Audience::administrators,
                      [this, member](const HttpRequest& request, const std::string&) {
                        return (this->*member)(request);
                      }});
  }
  routes.push_back({"POST", std::string(kAdminAcknowledgeAlertGroupPath), Audience::administrators,
                    [this](const HttpRequest& request, const std::string& administrator) {
                      return acknowledgeAlertGroup(request, administrator);
                    }});
  return routes;
}

HttpResponse AdminApi::recentAlerts(const HttpRequest& request) {
  const auto limit = numberParameter(request.query, "limit", kDefaultAlertLimit, 1, kMaxAlertLimit);
  if (!limit) return jsonError(400, limit.error().text);
  return documentOf(queries_.recentAlerts(static_cast<int>(*limit)), alertsDocument);
}

HttpResponse AdminApi::inspectionsOverTime(const HttpRequest& request) {
  const auto bucket =
      numberParameter(request.query, "bucketSeconds", kDefaultBucketSeconds, 1, kNoUpperBound);
  if (!bucket) return jsonError(400, bucket.error().text);
  const auto since =
      numberParameter(request.query, "since", clock_() - kDefaultWindowSeconds, 0, kMaxUnixSeconds);
  if (!since) return jsonError(400, since.error().text);
  return documentOf(queries_.inspectionsOverTime(*since, *bucket),
                    [&](const auto& rows) { return inspectionsDocument(rows, *bucket); });
}

HttpResponse AdminApi::kindCounts(const HttpRequest& request) {
  const auto since =
      numberParameter(request.query, "since", clock_() - kDefaultWindowSeconds, 0, kMaxUnixSeconds);
  if (!since) return jsonError(400, since.error().text);
  return documentOf(queries_.kindCounts(*since), kindsDocument);
}

HttpResponse AdminApi::agents(const HttpRequest&) {
  return documentOf(queries_.agents(), agentsDocument);
}

HttpResponse AdminApi::alertGroups(const HttpRequest& request) {
  const auto limit = numberParameter(request.query, "limit", kDefaultAlertLimit, 1, kMaxAlertLimit);
  if (!limit) return jsonError(400, limit.error().text);
  const auto filter = alertGroupFilter(request);
  if (!filter) return jsonError(400, filter.error().text);
  return documentOf(queries_.alertGroups(*filter, static_cast<int>(*limit)), alertGroupsDocument);
}

HttpResponse AdminApi::acknowledgeAlertGroup(const HttpRequest& request,
                                             const std::string& administrator) {
  const auto group = numberParameter(request.query, "group", std::nullopt, 1, kNoUpperBound);
  if (!group) return jsonError(400, group.error().text);
  const auto through = numberParameter(request.query, "through", std::nullopt, 1, kNoUpperBound);
  if (!through) return jsonError(400, through.error().text);
  const auto found = queries_.acknowledgeAlertGroup(*group, *through, administrator);
  if (!found) return failed(found.error());
  if (!*found) return jsonError(404, message::kNoSuchAlertGroup);
  return HttpResponse{204, {}, {}, {}};
}

HttpResponse AdminApi::fleet(const HttpRequest&) {
  const auto enrolled = agents_.get()->digests().names();
  return documentOf(queries_.agents(), [&](const std::vector<AgentSeen>& seen) {
    return fleetDocument(fleetOf(enrolled, seen, clock_(), silentAfter_), silentAfter_);
  });
}

HttpResponse AdminApi::incidents(const HttpRequest& request) {
  const auto query = parseIncidentQuery(request.query, clock_(), kIncidentPageLimits);
  if (!query) return jsonError(400, query.error().text);
  return documentOf(queries_.incidents(query->filter, query->before, query->limit),
                    incidentsDocument);
}

// The file is named for the time of the export, so that exports made one after another do not
// overwrite each other in a downloads folder.
HttpResponse AdminApi::incidentsCsv(const HttpRequest& request) {
  const UnixSeconds now = clock_();
  const auto query = parseIncidentQuery(request.query, now, kIncidentExportLimits);
  if (!query) return jsonError(400, query.error().text);
  auto page = queries_.incidents(query->filter, query->before, query->limit);
  if (!page) return failed(page.error());
  std::string stamp = rfc3339(now);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  HttpResponse answer{
      200,
      std::string(kCsvType),
      {{"Content-Disposition", "attachment; filename=\"incidents-" + stamp + ".csv\""},
       {"Cache-Control", "no-store"},
       {"X-Content-Type-Options", "nosniff"}},
      cp::incidentsCsv(page->incidents)};
  if (page->next) answer.headers.emplace_back(kIncidentsNextHeader, cursorText(*page->next));
  return answer;
}

HttpResponse AdminApi::names(const HttpRequest&) {
  return jsonAnswer(200, namesDocument());
}

}  // namespace ml::cp
