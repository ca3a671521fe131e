/*
 * Turns incident records into CSV text. incidentsCsv writes the header from kColumns, then looks
 * up the readable names for each incident and passes its cells to appendRow, which sends each
 * through csvCell for escaping. Nothing ties a cell to its column except position, so the cells
 * and kColumns must keep the same order.
 */
#include "control-plane/server/incidents_csv.h"

#include <array>
#include <initializer_list>

#include "common/time_text.h"
#include "control-plane/service/names.h"

namespace ml::cp {
namespace {

constexpr std::string_view kFormulaStarts = "=+-@\t\r";
constexpr std::string_view kNeedsQuotes = ",\"\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// These go into the header without csvCell, so a name must not need quoting.
constexpr std::array<std::string_view, 9> kColumns{"time_utc",  "agent",      "application",
                                                   "bundle_id", "action",     "kinds",
                                                   "kind_ids",  "risk_level", "decided_by"};

std::string joined(const std::vector<std::string>& values, std::string_view separator,
                   std::string_view (*name)(std::string_view)) {
  std::string text;
  for (const auto& value : values) {
    if (!text.empty()) text += separator;
    text += name(value);
  }
  return text;
}

// Lets joined() write the identifiers unchanged where it otherwise looks up names.
std::string_view itself(std::string_view value) {
  return value;
}

void appendRow(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) out += ',';
    first = false;
    out += csvCell(cell);
  }
  out += kLineEnd;
}

}  // namespace

std::string csvCell(std::string_view value) {
  std::string cell;
  // The apostrophe goes in before quoting, so it ends up inside the quotes: =a,b becomes "'=a,b".
  if (!value.empty() && kFormulaStarts.find(value.front()) != std::string_view::npos) cell += '\'';
  cell += value;
  if (cell.find_first_of(kNeedsQuotes) == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string incidentsCsv(const std::vector<IncidentRecord>& incidents) {
  std::string out;
  bool first = true;
  for (std::string_view column : kColumns) {
    if (!first) out += ',';
    first = false;
    out += column;
  }
  out += kLineEnd;
  for (const auto& incident : incidents) {
    // The views may point into temporary strings, which live until this call ends.
    appendRow(out, {rfc3339(incident.time), incident.agent, appName(incident.app), incident.app,
                    incident.action, joined(incident.kinds, "; ", kindName),
                    joined(incident.kinds, " ", itself), incident.riskLevel,
                    reasonName(incident.reason)});
  }
  return out;
}

}  // namespace ml::cp
