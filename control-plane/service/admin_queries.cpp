/*
 * Passes each administrator query on to the storage, going through upToDate so that queued
 * inspection records are written before the storage is asked. The storage's result, errors
 * included, is returned as it is.
 */
#include "control-plane/service/admin_queries.h"

namespace ml::cp {

// A new query should reach the storage through this call rather than storage_, or it can miss
// verdicts still in the queue.
Storage& AdminQueries::upToDate() {
  pendingInspections_.write();
  return storage_;
}

Result<std::vector<AlertRecord>> AdminQueries::recentAlerts(int limit) {
  return upToDate().recentAlerts(limit);
}

Result<std::vector<InspectionBucket>> AdminQueries::inspectionsOverTime(UnixSeconds since,
                                                                        UnixSeconds bucketSeconds) {
  return upToDate().inspectionsOverTime(since, bucketSeconds);
}

Result<std::vector<KindCount>> AdminQueries::kindCounts(UnixSeconds since) {
  return upToDate().kindCounts(since);
}

Result<std::vector<AgentSeen>> AdminQueries::agents() {
  return upToDate().agents();
}

Result<IncidentPage> AdminQueries::incidents(const IncidentFilter& filter,
                                             const std::optional<IncidentCursor>& before,
                                             int limit) {
  return upToDate().incidents(filter, before, limit);
}

Result<std::vector<AlertGroup>> AdminQueries::alertGroups(AlertGroupFilter filter, int limit) {
  return upToDate().alertGroups(filter, limit);
}

Result<bool> AdminQueries::acknowledgeAlertGroup(std::int64_t group, std::int64_t through,
                                                 std::string_view administrator) {
  // The object of a call is evaluated before its arguments, so the clock is read after the queued
  // records are written.
  return upToDate().acknowledgeAlertGroup(group, through, administrator, clock_());
}

}  // namespace ml::cp
