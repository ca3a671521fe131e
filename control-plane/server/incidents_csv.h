#pragma once

// Incidents as CSV (RFC 4180) for a spreadsheet: a header row, then one row per incident,
// lines ended by CRLF. A cell holding a comma, a quote or a line break is quoted, its quotes
// doubled. A cell a spreadsheet would take for a formula (it starts with =, +, -, @, a tab or a
// carriage return) gets a leading apostrophe: agents name their applications themselves, and
// an export must not run what they wrote.

#include <string>
#include <string_view>
#include <vector>

#include "control-plane/service/incident.h"

namespace ml::cp {

inline constexpr std::string_view kCsvType = "text/csv; charset=utf-8";

std::string csvCell(std::string_view value);
std::string incidentsCsv(const std::vector<IncidentRecord>& incidents);

}  // namespace ml::cp
