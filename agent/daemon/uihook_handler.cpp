#include "agent/daemon/uihook_handler.h"

#include "agent/daemon/log_lines.h"
#include "protocol/action.h"

namespace ml::agentd {

InspectResponse failClosedInspect(std::string_view reason) {
  InspectResponse response;
  response.Action = actionWord(Action::block);
  response.Message = std::string(kFailClosedPrefix) + std::string(reason);
  return response;
}

std::string failClosedReason(const Error& error) {
  switch (error.kind) {
    case ErrorKind::status: {
      std::string_view status = error.text;
      if (status.starts_with(kControlPlaneStatus)) status.remove_prefix(kControlPlaneStatus.size());
      return std::string(message::kReasonStatus) + std::string(status);
    }
    case ErrorKind::malformed:
      return std::string(message::kReasonMalformed);
    case ErrorKind::system:
      return std::string(message::kReasonInternalError);
    case ErrorKind::unreachable:
    case ErrorKind::timeout:
    case ErrorKind::cancelled:
      break;
  }
  return std::string(message::kReasonUnreachable);
}

asio::awaitable<ipcResponse> UIHookHandler::Inspect(Lifetime& lifetime, ipcRequest request) const {
  InspectRequest inspect;
  inspect.Prompt = std::move(request.Text);
  inspect.Provider = std::move(request.App);
  inspect.ConversationID = std::move(request.ConversationID);
  inspect.Channel = kChannel;
  auto answered = co_await controlPlane_.Inspect(lifetime, std::move(inspect));
  if (!answered) logger_.log(std::string(message::kInspectFailed) + answered.error().text);
  InspectResponse verdict =
      answered ? std::move(*answered) : failClosedInspect(failClosedReason(answered.error()));
  ipcResponse response;
  response.Action = std::move(verdict.Action);
  response.MaskedText = std::move(verdict.MaskedPrompt);
  response.MappingToken = std::move(verdict.MappingToken);
  response.Message = std::move(verdict.Message);
  co_return response;
}

asio::awaitable<ipcResponse> UIHookHandler::Unmask(Lifetime& lifetime, ipcRequest request) const {
  // The masked text is kept: it is the answer when the control plane gives none.
  UnmaskRequest unmask{std::move(request.MappingToken), request.Text};
  auto restored = co_await controlPlane_.Unmask(lifetime, std::move(unmask));
  ipcResponse response;
  if (restored) {
    response.Text = std::move(restored->Text);
  } else {
    logger_.log(std::string(message::kUnmaskFailed) + restored.error().text);
    response.Text = std::move(request.Text);
  }
  co_return response;
}

asio::awaitable<ipcResponse> UIHookHandler::Relay(Lifetime& lifetime, const RelayedOp& op,
                                                  ipcRequest request) const {
  std::string body = op.body(std::move(request), health_);
  co_await postRecord(controlPlane_, op, std::move(body), lifetime, logger_);
  co_return ipcResponse{};
}

}  // namespace ml::agentd
