#include "agent/daemon/uihook_handler.h"

namespace ml::agentd {

asio::awaitable<ipcResponse> UIHookHandler::Inspect(Lifetime& lifetime, ipcRequest request) const {
  InspectRequest inspect;
  inspect.Prompt = std::move(request.Text);
  inspect.Provider = std::move(request.App);
  inspect.ConversationID = std::move(request.ConversationID);
  inspect.Channel = kChannel;
  InspectOutcome outcome = co_await controlPlane_.Inspect(lifetime, std::move(inspect));
  if (outcome.error)
    logger_.log("[uihook] inspect failed, failing closed: " + outcome.error->message);
  ipcResponse response;
  response.Action = std::move(outcome.response.Action);
  response.MaskedText = std::move(outcome.response.MaskedPrompt);
  response.MappingToken = std::move(outcome.response.MappingToken);
  response.Message = std::move(outcome.response.Message);
  co_return response;
}

asio::awaitable<ipcResponse> UIHookHandler::Alert(Lifetime& lifetime, ipcRequest request) const {
  // Records are built apart from the co_await: g++ 12 destroys brace-initialised temporaries in
  // a co_await expression twice (GCC bug 99576).
  AlertRequest alert{std::move(request.App), std::move(request.Text)};
  if (auto error = co_await controlPlane_.Alert(lifetime, std::move(alert))) {
    logger_.log("[uihook] alert failed to reach control plane: " + error->message);
  }
  co_return ipcResponse{};
}

asio::awaitable<ipcResponse> UIHookHandler::Unmask(Lifetime& lifetime, ipcRequest request) const {
  UnmaskRequest unmask{std::move(request.MappingToken), std::move(request.Text)};
  UnmaskOutcome outcome = co_await controlPlane_.Unmask(lifetime, std::move(unmask));
  if (outcome.error)
    logger_.log("[uihook] unmask failed, returning masked text as-is: " + outcome.error->message);
  ipcResponse response;
  response.Text = std::move(outcome.response.Text);
  co_return response;
}

asio::awaitable<ipcResponse> UIHookHandler::Blocked(Lifetime& lifetime, ipcRequest request) const {
  BlockedSendReport report{std::move(request.App), std::move(request.Reason),
                           std::move(request.Time)};
  if (auto error = co_await controlPlane_.ReportBlocked(lifetime, std::move(report))) {
    logger_.log("[uihook] blocked-send report failed to reach control plane: " + error->message);
  }
  co_return ipcResponse{};
}

}  // namespace ml::agentd
