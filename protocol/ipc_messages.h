#pragma once

// The local socket's line protocol, shared by both ends: one request object per line from the
// companion, one reply object per line from the daemon.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace ml {

namespace ipcKey {
inline constexpr std::string_view kOp = "op";
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kConversationID = "conversationId";
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kMappingToken = "mappingToken";
inline constexpr std::string_view kReason = "reason";
inline constexpr std::string_view kTime = "time";
inline constexpr std::string_view kAction = "action";
inline constexpr std::string_view kMaskedText = "maskedText";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kTap = "tap";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kSecureInput = "secureInput";
inline constexpr std::string_view kVersion = "version";
}  // namespace ipcKey

namespace ipcOp {
inline constexpr std::string_view kInspect = "inspect";
inline constexpr std::string_view kAlert = "alert";
inline constexpr std::string_view kUnmask = "unmask";
// A send the companion blocked itself: "app", "reason" and "time" of endpoint::BlockedSendReport.
inline constexpr std::string_view kBlocked = "blocked";
// The companion's state, sent every 60 s and on every change: "tap", "missing", "secureInput"
// and "version", with the values of the health namespace below.
inline constexpr std::string_view kHealth = "health";
}  // namespace ipcOp

// The values of a "health" request's members.
namespace health {
// "tap": the event tap is filtering input, is disabled (by the system or for want of a
// permission), or has not been made yet (the companion waits for a permission).
inline constexpr std::string_view kTapEnabled = "enabled";
inline constexpr std::string_view kTapDisabled = "disabled";
inline constexpr std::string_view kTapAbsent = "absent";
// "missing": the permissions the companion lacks, in this order, separated by commas; empty
// when it has them all.
inline constexpr std::string_view kAccessibility = "accessibility";
inline constexpr std::string_view kListenEvents = "listen";
inline constexpr std::string_view kPostEvents = "post";
// "secureInput": Secure Event Input is on while a target application is frontmost, so the tap
// cannot read its keys.
inline constexpr std::string_view kOn = "on";
inline constexpr std::string_view kOff = "off";
}  // namespace health

// The message of every block verdict the daemon makes itself, because the control plane gave
// no usable answer, begins with this; the reason follows.
inline constexpr std::string_view kFailClosedPrefix =
    "Could not verify prompt safety — request blocked: ";

// Every member a request of any operation may carry; each operation carries the ones it needs
// (ipc::membersOf).
struct ipcRequest {
  std::string Op;
  std::string App;
  std::string ConversationID;
  std::string Text;
  std::string MappingToken;
  // Only a "blocked" request carries these; the others' requests leave them out.
  std::string Reason = {};
  std::string Time = {};
  // Only a "health" request carries these.
  std::string Tap = {};
  std::string Missing = {};
  std::string SecureInput = {};
  std::string Version = {};
};

// The members the companion reads are optional: it tells one that is absent from one that is
// empty.
struct ipcResponse {
  std::optional<std::string> Action;
  std::optional<std::string> MaskedText;
  std::string MappingToken;
  std::optional<std::string> Message;
  std::string Text;
  std::string Error;
};

namespace ipc {

// How each end reads what the other writes. The daemon matches member names without regard to
// letter case when no name matches exactly, passes over null and refuses a request with a member
// of the wrong type; the companion matches names exactly and takes a member that is null or not
// a text as absent. Otherwise, at both ends, the last member of a name decides.
inline constexpr json::MemberRules kDaemonReading{json::NameMatch::exactThenFolded,
                                                  json::Misfit::failsDocument};
inline constexpr json::MemberRules kCompanionReading{json::NameMatch::exact,
                                                     json::Misfit::emptiesField};

// The members a request of `op` carries, empty or not; every member for an op it does not know.
std::span<const std::string_view> membersOf(std::string_view op);

// One line each, ended by a line feed.
std::string requestLine(const ipcRequest& request);
std::string replyLine(const ipcResponse& response);

// One line, read by the daemon's rules and by the companion's; white space around the object,
// a line feed included, is allowed.
Result<ipcRequest> readRequest(std::string_view line, json::Padding padding = json::Padding::none);
Result<ipcResponse> readReply(std::string_view line);

}  // namespace ipc
}  // namespace ml

namespace ml::json {

template <>
struct Layout<ipcRequest> {
  using R = ipcRequest;
  static constexpr std::array fields{
      Field<R>{ipcKey::kOp, &R::Op},
      Field<R>{ipcKey::kApp, &R::App},
      Field<R>{ipcKey::kConversationID, &R::ConversationID},
      Field<R>{ipcKey::kText, &R::Text},
      Field<R>{ipcKey::kMappingToken, &R::MappingToken},
      Field<R>{ipcKey::kReason, &R::Reason, Omit::whenEmpty},
      Field<R>{ipcKey::kTime, &R::Time, Omit::whenEmpty},
      Field<R>{ipcKey::kTap, &R::Tap, Omit::whenEmpty},
      Field<R>{ipcKey::kMissing, &R::Missing, Omit::whenEmpty},
      Field<R>{ipcKey::kSecureInput, &R::SecureInput, Omit::whenEmpty},
      Field<R>{ipcKey::kVersion, &R::Version, Omit::whenEmpty},
  };
};

template <>
struct Layout<ipcResponse> {
  using R = ipcResponse;
  static constexpr std::array fields{
      Field<R>{ipcKey::kAction, &R::Action, Omit::whenEmpty},
      Field<R>{ipcKey::kMaskedText, &R::MaskedText, Omit::whenEmpty},
      Field<R>{ipcKey::kMappingToken, &R::MappingToken, Omit::whenEmpty},
      Field<R>{ipcKey::kMessage, &R::Message, Omit::whenEmpty},
      Field<R>{ipcKey::kText, &R::Text, Omit::whenEmpty},
      Field<R>{ipcKey::kError, &R::Error, Omit::whenEmpty},
  };
};

}  // namespace ml::json
