#pragma once

// The admin API's documents: one named list of flat objects each, times in RFC 3339 (UTC), so
// that a page can chart them without knowing the database.

#include <string>
#include <vector>

#include "control-plane/fleet.h"
#include "control-plane/storage.h"

namespace ml::cp {

std::string alertsDocument(const std::vector<AlertRecord>& alerts);
std::string inspectionsDocument(const std::vector<InspectionBucket>& buckets,
                                UnixSeconds bucketSeconds);
std::string kindsDocument(const std::vector<KindCount>& counts);
std::string agentsDocument(const std::vector<AgentSeen>& agents);
std::string alertGroupsDocument(const std::vector<AlertGroup>& groups);
std::string fleetDocument(const std::vector<FleetAgent>& fleet, std::chrono::hours silentAfter);

std::string rfc3339(UnixSeconds time);

}  // namespace ml::cp
