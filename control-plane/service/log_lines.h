#pragma once

// The fixed texts of the control plane's service layer: its log lines, the messages of its
// verdicts and the errors its checks answer with. Each is one whole format string (fmt's syntax:
// a value goes where "{}" stands), so that a line read in a log or an answer is found here by
// searching for it. The server's are in control-plane/server/log_lines.h.

#include <string_view>

namespace ml::cp::message {

// ---- Log lines ---------------------------------------------------------------------------------

// Why the masked values could not be stored.
inline constexpr std::string_view kMaskNotStored =
    "[inspect] the masked values could not be stored, so the prompt is blocked: {}";
// Why no mapping token could be made.
inline constexpr std::string_view kNoMappingToken =
    "[inspect] no mapping token could be made, so the prompt is blocked: {}";
// The records of the batch that failed, those since start-up, and why.
inline constexpr std::string_view kVerdictsUnrecorded =
    "[inspect] {} verdicts went out unrecorded ({} since start-up): {}";
// Why the purge failed.
inline constexpr std::string_view kPurgeFailed = "[purge] {}";

// ---- Verdicts' messages ------------------------------------------------------------------------

// The kinds found, then the kinds masked, each list joined by kKindSeparator.
inline constexpr std::string_view kBlockedVerdict = "Prompt blocked: it contains {}";
inline constexpr std::string_view kMaskedVerdict = "Sensitive data masked: {}";
inline constexpr std::string_view kKindSeparator = ", ";
inline constexpr std::string_view kMaskNotStoredVerdict =
    "Prompt blocked: its sensitive data could not be masked, as the control plane cannot store "
    "the values";
inline constexpr std::string_view kMaskTokenFailedVerdict =
    "Prompt blocked: its sensitive data could not be masked, as the control plane could not make "
    "a mapping token";
inline constexpr std::string_view kConversationFullVerdict =
    "Prompt blocked: this conversation already holds as many masked values as it may; start a new "
    "one";

// ---- Refused requests (answered 400) -----------------------------------------------------------

// A blocked-send report's reason, as sent.
inline constexpr std::string_view kUnknownReason = "unknown reason: \"{}\"";
inline constexpr std::string_view kWantRfc3339 =
    "time: expected RFC 3339 in UTC, such as 2026-03-01T09:30:00Z";

// A number parameter: its name, then its bounds.
inline constexpr std::string_view kParameterMissing = "{}: missing";
inline constexpr std::string_view kWantNumberTo = "{}: want a whole number from {} to {}";
inline constexpr std::string_view kWantNumberFrom = "{}: want a whole number from {} up";

// The incidents' parameters: the parameter's name where it is not fixed, then its bound.
inline constexpr std::string_view kWantBytes = "{}: expected 1 to {} bytes";
inline constexpr std::string_view kWantAction = "action: expected \"mask\" or \"block\"";
inline constexpr std::string_view kWantKind =
    "kind: expected the identifier of a kind, such as \"us_ssn\"";
inline constexpr std::string_view kWantUnixSeconds = "{}: expected Unix seconds from 0 to {}";
inline constexpr std::string_view kWantCursor =
    "before: expected the \"next\" cursor of a previous answer";
inline constexpr std::string_view kWantLimit = "limit: expected a whole number from 1 to {}";
inline constexpr std::string_view kWantUntilAfterSince = "until: expected a time after since";
inline constexpr std::string_view kUnknownIncidentParameter =
    "unknown parameter \"{}\": the incidents take agent, search, app, action, kind, since, until, "
    "before and limit";

}  // namespace ml::cp::message
