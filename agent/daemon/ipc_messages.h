#pragma once

// The records of the local socket's line protocol: one request object per line in, one response
// object per line out.

#include <string>

#include "agent/common/json.h"

namespace ml::agentd {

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

}  // namespace ml::agentd

namespace ml::json {

template <>
struct Layout<agentd::ipcRequest> {
  using R = agentd::ipcRequest;
  static constexpr std::array fields{
      Field<R>{"op", &R::Op},
      Field<R>{"app", &R::App},
      Field<R>{"conversationId", &R::ConversationID},
      Field<R>{"text", &R::Text},
      Field<R>{"mappingToken", &R::MappingToken},
  };
};

template <>
struct Layout<agentd::ipcResponse> {
  using R = agentd::ipcResponse;
  static constexpr std::array fields{
      Field<R>{"action", &R::Action, Omit::whenEmpty},
      Field<R>{"maskedText", &R::MaskedText, Omit::whenEmpty},
      Field<R>{"mappingToken", &R::MappingToken, Omit::whenEmpty},
      Field<R>{"message", &R::Message, Omit::whenEmpty},
      Field<R>{"text", &R::Text, Omit::whenEmpty},
      Field<R>{"error", &R::Error, Omit::whenEmpty},
  };
};

}  // namespace ml::json
