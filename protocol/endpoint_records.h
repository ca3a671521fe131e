#pragma once

// The records the daemon and the control plane exchange over HTTP, and the paths they are
// posted to: one contract, read by both sides.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ml::endpoint {

inline constexpr std::string_view kInspectPath = "/endpoint/inspect";
inline constexpr std::string_view kAlertPath = "/endpoint/alert";
inline constexpr std::string_view kUnmaskPath = "/endpoint/unmask";
inline constexpr std::string_view kBlockedPath = "/endpoint/blocked";
inline constexpr std::string_view kHealthPath = "/endpoint/health";

struct InspectRequest {
  std::string Prompt;
  std::string Provider;
  std::string Model;
  std::string ConversationID;
  std::string URL;
  std::string Channel;
};

struct InspectResponse {
  std::string Action;
  std::string MaskedPrompt;
  std::string MappingToken;
  std::string RiskLevel;
  std::vector<std::string> Entities;
  std::string Message;
};

struct AlertRequest {
  std::string App;
  std::string Message;
};

// A send the companion blocked itself, without a verdict of the control plane, so that the
// administrators' console counts it: the application's bundle identifier, why (one of the
// reasons below) and when, in RFC 3339 UTC ("2026-03-01T09:30:00Z"). A report that had to wait
// for the daemon carries the time of the block, not of its delivery.
struct BlockedSendReport {
  std::string App;
  std::string Reason;
  std::string Time;
};

namespace blockedReason {
// The composer could not be read for longer than the breakage threshold.
inline constexpr std::string_view kComposerUnreadable = "composer_unreadable";
// The daemon could not be reached, or gave no answer the companion could act on.
inline constexpr std::string_view kNoVerdict = "no_verdict";
inline constexpr std::array<std::string_view, 2> kAll{kComposerUnreadable, kNoVerdict};
}  // namespace blockedReason

// The agent's health, posted by the daemon every 60 s and whenever the companion reports a
// change: the companion's last report (the values of ipc's health namespace; the permissions it
// lacks as a list), how many seconds ago the daemon last heard from the companion ("" when it
// has not since it started), and the two programs' versions. The control plane takes the time
// of arrival as the daemon's, so a Mac's clock never dates it.
struct HealthReport {
  std::string Tap;
  std::vector<std::string> MissingPermissions;
  std::string SecureInput;
  std::string CompanionVersion;
  std::string CompanionSilentSeconds;
  std::string DaemonVersion;
};

struct UnmaskRequest {
  std::string MappingToken;
  std::string Text;
};

struct UnmaskResponse {
  std::string Text;
};

}  // namespace ml::endpoint

namespace ml::json {

template <>
struct Layout<endpoint::InspectRequest> {
  using R = endpoint::InspectRequest;
  static constexpr std::array fields{
      Field<R>{"prompt", &R::Prompt},
      Field<R>{"provider", &R::Provider},
      Field<R>{"model", &R::Model, Omit::whenEmpty},
      Field<R>{"conversationId", &R::ConversationID},
      Field<R>{"url", &R::URL, Omit::whenEmpty},
      Field<R>{"channel", &R::Channel},
  };
};

template <>
struct Layout<endpoint::InspectResponse> {
  using R = endpoint::InspectResponse;
  static constexpr std::array fields{
      Field<R>{"action", &R::Action},
      Field<R>{"maskedPrompt", &R::MaskedPrompt},
      Field<R>{"mappingToken", &R::MappingToken},
      Field<R>{"riskLevel", &R::RiskLevel},
      Field<R>{"entities", &R::Entities},
      Field<R>{"message", &R::Message},
  };
};

template <>
struct Layout<endpoint::AlertRequest> {
  using R = endpoint::AlertRequest;
  static constexpr std::array fields{Field<R>{"app", &R::App}, Field<R>{"message", &R::Message}};
};

template <>
struct Layout<endpoint::BlockedSendReport> {
  using R = endpoint::BlockedSendReport;
  static constexpr std::array fields{Field<R>{"app", &R::App}, Field<R>{"reason", &R::Reason},
                                     Field<R>{"time", &R::Time}};
};

template <>
struct Layout<endpoint::HealthReport> {
  using R = endpoint::HealthReport;
  static constexpr std::array fields{
      Field<R>{"tap", &R::Tap},
      Field<R>{"missingPermissions", &R::MissingPermissions},
      Field<R>{"secureInput", &R::SecureInput},
      Field<R>{"companionVersion", &R::CompanionVersion},
      Field<R>{"companionSilentSeconds", &R::CompanionSilentSeconds},
      Field<R>{"daemonVersion", &R::DaemonVersion},
  };
};

template <>
struct Layout<endpoint::UnmaskRequest> {
  using R = endpoint::UnmaskRequest;
  static constexpr std::array fields{Field<R>{"mappingToken", &R::MappingToken},
                                     Field<R>{"text", &R::Text}};
};

template <>
struct Layout<endpoint::UnmaskResponse> {
  using R = endpoint::UnmaskResponse;
  static constexpr std::array fields{Field<R>{"text", &R::Text}};
};

}  // namespace ml::json
