#pragma once

// The daemon's fixed log texts, each with its tag, and the reasons its fail-closed verdicts give.
// Texts that carry values are split where the values go; what follows the last piece is said
// beside it.

#include <string_view>

namespace ml::agentd::message {

// Followed by the settings the daemon runs with: the control plane's URL, then kStartupSocket and
// the socket's path, then, when one is set, kStartupCA and the certificate authorities' file.
inline constexpr std::string_view kStartupBackend = "[startup] backend=";
inline constexpr std::string_view kStartupSocket = " socket=";
inline constexpr std::string_view kStartupCA = " ca=";
// While a machine file is in force: where the socket path came from, and what the file
// overruled; {} is the machine file's path.
inline constexpr std::string_view kSocketFromMachineFile =
    "[startup] socket path from the machine configuration {}";
inline constexpr std::string_view kSocketByDefault = "[startup] socket path: the default";
inline constexpr std::string_view kSocketVariableIgnored =
    "[startup] ML_AGENT_SOCKET ignored: the machine configuration {} decides the socket path";
inline constexpr std::string_view kMovedMachineConfigIgnored =
    "[startup] ML_MANAGED_CONFIG ignored: the machine configuration is at {}";
// The log file named by --log-file could not be used; {} says why.
inline constexpr std::string_view kLogFileFailed = "[startup] {} — logging to standard error";
// Followed by why the daemon could not start.
inline constexpr std::string_view kStartupFailed = "[startup] ";

// Followed by the socket's path.
inline constexpr std::string_view kListening = "[ipc] listening on ";
// Each followed by what went wrong.
inline constexpr std::string_view kAcceptError = "[ipc] accept error: ";
inline constexpr std::string_view kReadError = "[ipc] read error: ";
inline constexpr std::string_view kWriteError = "[ipc] write error: ";

// Each followed by why the control plane's answer is missing.
inline constexpr std::string_view kInspectFailed = "[uihook] inspect failed, failing closed: ";
inline constexpr std::string_view kAlertFailed = "[uihook] alert failed to reach control plane: ";
inline constexpr std::string_view kUnmaskFailed =
    "[uihook] unmask failed, returning masked text as-is: ";
inline constexpr std::string_view kBlockedFailed =
    "[uihook] blocked-send report failed to reach control plane: ";

// The reason of a fail-closed verdict, after kFailClosedPrefix, by the kind of the failure: the
// control plane could not be asked or did not answer in time, its answer could not be used, the
// daemon could not make the request, the control plane answered with a failure status (followed
// by the status).
inline constexpr std::string_view kReasonUnreachable = "control plane unreachable";
inline constexpr std::string_view kReasonMalformed = "malformed control plane response";
inline constexpr std::string_view kReasonInternalError = "internal error";
inline constexpr std::string_view kReasonStatus = "control plane returned ";

}  // namespace ml::agentd::message
