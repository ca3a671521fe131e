#pragma once

// The admin API's documents: one named list of flat objects each (whose members are texts,
// numbers or lists of texts), times in RFC 3339 (UTC), so that a page can chart them without
// knowing the database.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control-plane/service/fleet.h"
#include "control-plane/service/storage.h"

namespace ml::cp {

std::string alertsDocument(const std::vector<AlertRecord>& alerts);
std::string inspectionsDocument(const std::vector<InspectionBucket>& buckets,
                                UnixSeconds bucketSeconds);
std::string kindsDocument(const std::vector<KindCount>& counts);
std::string agentsDocument(const std::vector<AgentSeen>& agents);
std::string alertGroupsDocument(const std::vector<AlertGroup>& groups);
std::string fleetDocument(const std::vector<FleetAgent>& fleet, std::chrono::hours silentAfter);

// {"total","next","incidents":[{"time","agent","app","appName","action","kinds","kindNames",
// "riskLevel","reason","reasonName"}]}: "next" only when another page follows; "appName" empty
// for an application the agent does not target.
std::string incidentsDocument(const IncidentPage& page);
// {"names":[{"type","id","name"}]}: every target application ("app"), kind ("kind") and reason
// of an incident ("reason").
std::string namesDocument();

}  // namespace ml::cp
