/*
 * Turns recorded identifiers into names to show, by table lookup. What an unknown identifier gives
 * differs: an empty view for an application, the identifier itself for a reason or a kind.
 */
#include "control-plane/service/names.h"

#include <array>

#include "control-plane/service/incident.h"
#include "control-plane/service/kinds.h"
#include "protocol/endpoint_records.h"
#include "protocol/target_apps.h"

namespace ml::cp {
namespace {

constexpr std::array<ReasonName, 3> kReasonNames{{
    {kPolicyReason, "Control plane policy"},
    {endpoint::blockedReason::kComposerUnreadable, "On the Mac: message box unreadable"},
    {endpoint::blockedReason::kNoVerdict, "On the Mac: no verdict, daemon unreachable"},
}};

}  // namespace

std::span<const ReasonName> reasonNames() {
  // The table lives as long as the program, so the span may be kept.
  return kReasonNames;
}

std::string_view appName(std::string_view bundleID) {
  return targetAppLabel(bundleID).value_or(std::string_view());
}

std::string_view reasonName(std::string_view reason) {
  for (const auto& known : kReasonNames) {
    if (known.reason == reason) return known.name;
  }
  // This is the caller's own view, so the result may live no longer than the string passed in;
  // kindName's fallback is the same.
  return reason;
}

std::string_view kindName(std::string_view kind) {
  const auto known = kindNamed(kind);
  return known ? kindInfo(*known).label : kind;
}

}  // namespace ml::cp
