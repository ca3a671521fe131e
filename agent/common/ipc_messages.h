#pragma once

// The local socket's line protocol, shared by both ends: one request object per line from the
// companion, one reply object per line from the daemon.

#include <array>
#include <string>
#include <string_view>

#include "agent/common/json.h"

namespace ml {

namespace ipcKey {
inline constexpr std::string_view op = "op";
inline constexpr std::string_view app = "app";
inline constexpr std::string_view conversationId = "conversationId";
inline constexpr std::string_view text = "text";
inline constexpr std::string_view mappingToken = "mappingToken";
inline constexpr std::string_view action = "action";
inline constexpr std::string_view maskedText = "maskedText";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view error = "error";
}  // namespace ipcKey

namespace ipcOp {
inline constexpr std::string_view inspect = "inspect";
inline constexpr std::string_view alert = "alert";
inline constexpr std::string_view unmask = "unmask";
}  // namespace ipcOp

// Every member a request of any operation may carry; each operation reads the ones it needs.
struct ipcRequest {
  std::string Op;
  std::string App;
  std::string ConversationID;
  std::string Text;
  std::string MappingToken;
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
      Field<R>{ipcKey::op, &R::Op},
      Field<R>{ipcKey::app, &R::App},
      Field<R>{ipcKey::conversationId, &R::ConversationID},
      Field<R>{ipcKey::text, &R::Text},
      Field<R>{ipcKey::mappingToken, &R::MappingToken},
  };
};

template <>
struct Layout<ipcResponse> {
  using R = ipcResponse;
  static constexpr std::array fields{
      Field<R>{ipcKey::action, &R::Action, Omit::whenEmpty},
      Field<R>{ipcKey::maskedText, &R::MaskedText, Omit::whenEmpty},
      Field<R>{ipcKey::mappingToken, &R::MappingToken, Omit::whenEmpty},
      Field<R>{ipcKey::message, &R::Message, Omit::whenEmpty},
      Field<R>{ipcKey::text, &R::Text, Omit::whenEmpty},
      Field<R>{ipcKey::error, &R::Error, Omit::whenEmpty},
  };
};

}  // namespace ml::json
