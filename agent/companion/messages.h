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

}  // namespace ml::companion::message
