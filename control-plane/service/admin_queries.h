#pragma once

// What the administrators read and do: alerts, inspections over time, kinds, agents, incidents,
// and the alert groups they acknowledge. Every query first writes the inspection records still
// queued, so that what it reads holds every verdict already given.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "control-plane/service/clock.h"
#include "control-plane/service/inspection_writer.h"
#include "control-plane/service/storage.h"

namespace ml::cp {

class AdminQueries {
 public:
  AdminQueries(Storage& storage, InspectionWriter& pendingInspections, Clock clock = systemClock)
      : storage_(storage), pendingInspections_(pendingInspections), clock_(std::move(clock)) {}

  Result<std::vector<AlertRecord>> recentAlerts(int limit);
  Result<std::vector<InspectionBucket>> inspectionsOverTime(UnixSeconds since,
                                                            UnixSeconds bucketSeconds);
  Result<std::vector<KindCount>> kindCounts(UnixSeconds since);
  Result<std::vector<AgentSeen>> agents();
  Result<IncidentPage> incidents(const IncidentFilter& filter,
                                 const std::optional<IncidentCursor>& before, int limit);

  // The alert groups an administrator acts on, and the acknowledgement of one, made now (see
  // AlertGroup).
  Result<std::vector<AlertGroup>> alertGroups(AlertGroupFilter filter, int limit);
  Result<bool> acknowledgeAlertGroup(std::int64_t group, std::int64_t through,
                                     std::string_view administrator);

 private:
  // The storage, once the queued records are written to it.
  Storage& upToDate();

  Storage& storage_;
  InspectionWriter& pendingInspections_;
  const Clock clock_;
};

}  // namespace ml::cp
