#pragma once

// The companion's fixed log texts, each written after "[companion] ". Texts that carry values
// are split where the values go; the functions that print them put the pieces together.

#include <string_view>

namespace ml::companion::message {

inline constexpr std::string_view kTapReEnabled =
    "tap was disabled by the OS (likely a slow callback) — re-enabled";
inline constexpr std::string_view kInterceptedReturn = "intercepted Return-key send in ";
inline constexpr std::string_view kInterceptedEnter = "intercepted keypad Enter send in ";
inline constexpr std::string_view kInterceptedClick = "intercepted send-button click in ";
inline constexpr std::string_view kPassingThrough = "--observe-only: passing through unmodified";
inline constexpr std::string_view kFoundSendButton = "found send button in ";
inline constexpr std::string_view kFoundSendButtonTail = ", caching for future clicks";

inline constexpr std::string_view kWouldBlockStale =
    "--observe-only: would BLOCK (composer "
    "unreadable for over ";
inline constexpr std::string_view kWouldBlockStaleTail = ") — passing through unmodified";
inline constexpr std::string_view kBlockStale = "BLOCK: composer unreadable for over ";
inline constexpr std::string_view kBlockStaleTail =
    " — presumed selector breakage, suppressing send";
inline constexpr std::string_view kStaleIn = "s in ";

inline constexpr std::string_view kWouldBlockClick =
    "--observe-only: would BLOCK send-button "
    "click in ";
inline constexpr std::string_view kWouldBlockClickTail =
    " (composer unreadable) — passing through unmodified";
inline constexpr std::string_view kBlockClick = "BLOCK: send-button click in ";
inline constexpr std::string_view kBlockClickTail =
    " while composer is unreadable — suppressing (no text available to verify)";

inline constexpr std::string_view kFailClosed =
    "fail-closed: daemon unreachable or malformed response — send suppressed";
inline constexpr std::string_view kRewriteFailed =
    "fail-closed: could not rewrite the composer — send suppressed";
// Followed by what went wrong.
inline constexpr std::string_view kDecisionFailed =
    "fail-closed: the send could not be decided — send suppressed: ";
inline constexpr std::string_view kAllow = "allow — replaying send";
inline constexpr std::string_view kMask = "mask — rewriting composer, then replaying send";
inline constexpr std::string_view kBlock = "BLOCK: ";
inline constexpr std::string_view kBlockTail = " — send suppressed, text left in composer";
inline constexpr std::string_view kDefaultBlockReason = "policy violation";

inline constexpr std::string_view kInspectConnectFailed =
    "ipc connect failed (daemon not running?) — failing closed";
inline constexpr std::string_view kAlertConnectFailed =
    "ipc alert connect failed (daemon not running?) — dashboard will not show this alert";

inline constexpr std::string_view kPreCachedSendButton = "(background) pre-cached send button for ";
inline constexpr std::string_view kStaleWarning = "WARNING: ";
inline constexpr std::string_view kStaleWarningTail =
    " has been frontmost for a while with no readable composer found. If this persists, its "
    "accessibility tree may not be activated (common right after the app (re)starts) — "
    "protection is not active for this app until it resolves. Click into its chat input to "
    "help trigger activation.";
inline constexpr std::string_view kBreakageAlert = "Composer unreadable for over ";
inline constexpr std::string_view kBreakageAlertLive =
    " — presumed UI-selector breakage. Sends are being blocked until this resolves.";
inline constexpr std::string_view kBreakageAlertObserveOnly =
    " — presumed UI-selector breakage. Running in --observe-only: sends are NOT being blocked, "
    "this is detection-only.";

inline constexpr std::string_view kModeObserveOnly = "mode: OBSERVE-ONLY (no suppression)";
inline constexpr std::string_view kModeLive =
    "mode: LIVE (will suppress + mask/allow/block real sends)";
// The log file named by --log-file could not be used; {} says why.
inline constexpr std::string_view kLogFileFailed = "WARNING: {} — logging to standard output";
inline constexpr std::string_view kSocket = "socket: ";
// While a machine file is in force: where the socket path came from, and what the file overruled;
// or why it could not be used. {} is the machine file's path, or its error.
inline constexpr std::string_view kSocketFromMachineFile =
    "socket path from the machine configuration {}";
inline constexpr std::string_view kSocketByDefault = "socket path: the default";
inline constexpr std::string_view kSocketVariableIgnored =
    "ML_AGENT_SOCKET ignored: the machine configuration {} decides the socket path";
inline constexpr std::string_view kMovedMachineConfigIgnored =
    "ML_MANAGED_CONFIG ignored: the machine configuration is at {}";
inline constexpr std::string_view kMachineConfigUnusable =
    "WARNING: {} — the socket path is the default, and ML_AGENT_SOCKET is ignored";
inline constexpr std::string_view kTargets = "targets: ";
inline constexpr std::string_view kTapActive =
    "tap active — waiting for Return in a target app's composer. Ctrl-C to stop.";
inline constexpr std::string_view kPostEventsRefused =
    "WARNING: not allowed to post events, so no allowed or masked send can go out — turn it on "
    "in System Settings -> Privacy & Security -> Accessibility";
inline constexpr std::string_view kAccessibilityMissing =
    "permission missing: Accessibility (System Settings -> Privacy & Security -> Accessibility) — "
    "no send is checked; waiting for it";
inline constexpr std::string_view kListenMissing =
    "permission missing: Input Monitoring (System Settings -> Privacy & Security -> Input "
    "Monitoring) — the tap is made without it";
inline constexpr std::string_view kTapWaiting =
    "the event tap cannot be made — trying again every second (System Settings -> Privacy & "
    "Security -> Input Monitoring)";
// Said in place of kTapActive; the placeholder is the missing permissions as the health report
// names them.
inline constexpr std::string_view kTapWithoutPermissions =
    "tap made, but these permissions are missing: {}";
// The placeholder is the application's label.
inline constexpr std::string_view kSecureInputOn =
    "Secure Event Input is on while {} is frontmost — no key reaches the tap, so its sends cannot "
    "be checked";
inline constexpr std::string_view kSecureInputOff = "Secure Event Input is off: keys reach the tap";
inline constexpr std::string_view kAccessibilityRevoked =
    "tap disabled: the Accessibility permission was revoked — it stays off, and no send is "
    "checked, until the permission is granted again";

}  // namespace ml::companion::message
