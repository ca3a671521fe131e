#pragma once

// The fixed texts of the control plane's server and program: its log lines, the errors it
// answers with and what the program writes on its own. Each is one whole format string (fmt's
// syntax: a value goes where "{}" stands), so that a line read in a log or an answer is found
// here by searching for it. The service layer's are in control-plane/service/log_lines.h.

#include <string_view>

namespace ml::cp::message {

// ---- Log lines ---------------------------------------------------------------------------------

// Why the control plane could not start.
inline constexpr std::string_view kStartupFailed = "[startup] {}";
// Where it listens, as a URL, then the settings it runs with.
inline constexpr std::string_view kListening = "[startup] listening on {} {}";
inline constexpr std::string_view kDraining = "[shutdown] draining requests in progress";
inline constexpr std::string_view kStoppedStarting = "[shutdown] stopped during start-up";
inline constexpr std::string_view kServerFailed =
    "[shutdown] the server stopped accepting on its own";
inline constexpr std::string_view kReloaded = "[reload] tokens and policy read again";
// Why the files were refused.
inline constexpr std::string_view kReloadRefused = "[reload] {}; the files in force stay";
// Why a connection could not be accepted.
inline constexpr std::string_view kAcceptFailed = "[http] accept: {}";
// The request's method and path, then what the handler threw.
inline constexpr std::string_view kHandlerThrew = "[http] {} {}: {}";
// Why a token could not be checked.
inline constexpr std::string_view kAuthFailed = "[auth] {}";
// The administrator's name, the request's method and target, then the answer's status.
inline constexpr std::string_view kAdminRequest = "[admin] {} {} {} {}";
// Why a query of the admin API failed.
inline constexpr std::string_view kAdminFailed = "[admin] {}";
// Why an agent's alert could not be kept.
inline constexpr std::string_view kAlertFailed = "[alert] {}";
// Why the masked values could not be read.
inline constexpr std::string_view kUnmaskFailed = "[unmask] {}";

// ---- Error answers, each the "error" of the answer's JSON object ------------------------------

inline constexpr std::string_view kInternalError = "internal error";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kMethodNotAllowed = "method not allowed";
inline constexpr std::string_view kBadRequest = "bad request";
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kHeaderTooLarge = "request header fields too large";
inline constexpr std::string_view kLengthRequired = "length required";
inline constexpr std::string_view kUnsupportedContentEncoding = "unsupported content encoding";
inline constexpr std::string_view kUnsupportedTransferEncoding = "unsupported transfer encoding";
inline constexpr std::string_view kTooManyConnections = "too many connections";
inline constexpr std::string_view kServerBusy = "too many request bodies in progress";
inline constexpr std::string_view kUnauthorized = "missing or unknown bearer token";
// Why the body is not the record.
inline constexpr std::string_view kInvalidJson = "invalid JSON: {}";
inline constexpr std::string_view kUnknownMappingToken = "unknown or expired mapping token";
inline constexpr std::string_view kNoSuchAlertGroup = "no such alert group";
inline constexpr std::string_view kWantAlertGroupState = "state: want all, active or acknowledged";

// ---- The program's own output ------------------------------------------------------------------

inline constexpr std::string_view kUsage =
    "usage: control-plane (settings in the environment)\n"
    "       control-plane --admin-token-digest NAME < token\n";
// Why the administrators' file line cannot be written.
inline constexpr std::string_view kCannotWriteAdministratorLine = "control-plane: {}\n";

}  // namespace ml::cp::message
