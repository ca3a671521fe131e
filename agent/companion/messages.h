#pragma once

// The companion's fixed log texts, each written after "[companion] ". Texts that carry values
// are split where the values go; the functions that print them put the pieces together.

#include <string_view>

namespace ml::companion::message {

inline constexpr std::string_view tapReEnabled =
    "tap was disabled by the OS (likely a slow callback) — re-enabled";
inline constexpr std::string_view interceptedReturn = "intercepted Return-key send in ";
inline constexpr std::string_view interceptedClick = "intercepted send-button click in ";
inline constexpr std::string_view passingThrough = "--observe-only: passing through unmodified";
inline constexpr std::string_view foundSendButton = "found send button in ";
inline constexpr std::string_view foundSendButtonTail = ", caching for future clicks";

inline constexpr std::string_view wouldBlockStale =
    "--observe-only: would BLOCK (composer "
    "unreadable for over ";
inline constexpr std::string_view wouldBlockStaleTail = ") — passing through unmodified";
inline constexpr std::string_view blockStale = "BLOCK: composer unreadable for over ";
inline constexpr std::string_view blockStaleTail =
    " — presumed selector breakage, suppressing send";
inline constexpr std::string_view staleIn = "s in ";

inline constexpr std::string_view wouldBlockClick =
    "--observe-only: would BLOCK send-button "
    "click in ";
inline constexpr std::string_view wouldBlockClickTail =
    " (composer unreadable) — passing through unmodified";
inline constexpr std::string_view blockClick = "BLOCK: send-button click in ";
inline constexpr std::string_view blockClickTail =
    " while composer is unreadable — suppressing (no text available to verify)";

inline constexpr std::string_view failClosed =
    "fail-closed: daemon unreachable or malformed response — send suppressed";
inline constexpr std::string_view rewriteFailed =
    "fail-closed: could not rewrite the composer — send suppressed";
inline constexpr std::string_view allow = "allow — replaying send";
inline constexpr std::string_view mask = "mask — rewriting composer, then replaying send";
inline constexpr std::string_view block = "BLOCK: ";
inline constexpr std::string_view blockTail = " — send suppressed, text left in composer";
inline constexpr std::string_view defaultBlockReason = "policy violation";

inline constexpr std::string_view preCachedSendButton = "(background) pre-cached send button for ";
inline constexpr std::string_view staleWarning = "WARNING: ";
inline constexpr std::string_view staleWarningTail =
    " has been frontmost for a while with no readable composer found. If this persists, its "
    "accessibility tree may not be activated (common right after the app (re)starts) — "
    "protection is not active for this app until it resolves. Click into its chat input to "
    "help trigger activation.";
inline constexpr std::string_view breakageAlert = "Composer unreadable for over ";
inline constexpr std::string_view breakageAlertLive =
    " — presumed UI-selector breakage. Sends are being blocked until this resolves.";
inline constexpr std::string_view breakageAlertObserveOnly =
    " — presumed UI-selector breakage. Running in --observe-only: sends are NOT being blocked, "
    "this is detection-only.";

inline constexpr std::string_view modeObserveOnly = "mode: OBSERVE-ONLY (no suppression)";
inline constexpr std::string_view modeLive =
    "mode: LIVE (will suppress + mask/allow/block real sends)";
inline constexpr std::string_view socket = "socket: ";
inline constexpr std::string_view targets = "targets: ";
inline constexpr std::string_view tapActive =
    "tap active — waiting for Return in a target app's composer. Ctrl-C to stop.";
// Printed as it stands, without the log prefix.
inline constexpr std::string_view tapCreateFailed =
    "Failed to create event tap.\n\nThis needs a permission grant beyond plain Accessibility — "
    "check:\n  System Settings -> Privacy & Security -> Input Monitoring\nand add this binary "
    "there (same path-based grant as Accessibility).\nRe-run after granting.";

}  // namespace ml::companion::message
