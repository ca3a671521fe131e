#pragma once

// The local socket's line protocol, shared by both ends: one request object per line from the
// companion, one reply object per line from the daemon.

#include <array>
#include <string>
#include <string_view>

#include "agent/common/json.h"

namespace ml {

namespace ipcKey {
inline constexpr std::string_view kOp = "op";
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kConversationId = "conversationId";
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kMappingToken = "mappingToken";
inline constexpr std::string_view kReason = "reason";
inline constexpr std::string_view kTime = "time";
inline constexpr std::string_view kAction = "action";
inline constexpr std::string_view kMaskedText = "maskedText";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kError = "error";
}  // namespace ipcKey

namespace ipcOp {
inline constexpr std::string_view kInspect = "inspect";
inline constexpr std::string_view kAlert = "alert";
inline constexpr std::string_view kUnmask = "unmask";
// A send the companion blocked itself: "app", "reason" and "time" of endpoint::BlockedSendReport.
inline constexpr std::string_view kBlocked = "blocked";
}  // namespace ipcOp

// The message of every block verdict the daemon makes itself, because the control plane gave
// no usable answer, begins with this; the reason follows.
inline constexpr std::string_view kFailClosedPrefix =
    "Could not verify prompt safety — request blocked: ";

// Every member a request of any operation may carry; each operation reads the ones it needs.
struct ipcRequest {
  std::string Op;
  std::string App;
  std::string ConversationID;
  std::string Text;
  std::string MappingToken;
  // Only a "blocked" request carries these; the others' requests leave them out.
  std::string Reason = {};
  std::string Time = {};
};

struct ipcResponse {
  std::string Action;
  std::string MaskedText;
  std::string MappingToken;
  std::string Message;
  std::string Text;
  std::string Error;
};

}  // namespace ml

namespace ml::json {

template <>
struct Layout<ipcRequest> {
  using R = ipcRequest;
  static constexpr std::array fields{
      Field<R>{ipcKey::kOp, &R::Op},
      Field<R>{ipcKey::kApp, &R::App},
      Field<R>{ipcKey::kConversationId, &R::ConversationID},
      Field<R>{ipcKey::kText, &R::Text},
      Field<R>{ipcKey::kMappingToken, &R::MappingToken},
      Field<R>{ipcKey::kReason, &R::Reason, Omit::whenEmpty},
      Field<R>{ipcKey::kTime, &R::Time, Omit::whenEmpty},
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
