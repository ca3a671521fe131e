#pragma once

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "agent/daemon/control_plane.h"
#include "common/json.h"

namespace ml::agentd::testing {

// A control plane in the process, for tests of what the daemon does with its answers: every call
// gets the answer the test set and is kept, as the path it would be posted to and its record's
// JSON. Each call suspends once before it answers, as a call over the network does.
class InProcessControlPlane final : public ControlPlane {
 public:
  struct Call {
    std::string_view path;
    std::string record;
    bool operator==(const Call&) const = default;
  };

  Result<InspectResponse> inspectAnswer = InspectResponse{};
  Result<UnmaskResponse> unmaskAnswer = UnmaskResponse{};
  Result<void> alertAnswer;
  Result<void> blockedAnswer;

  const std::vector<Call>& calls() const { return calls_; }

  asio::awaitable<Result<InspectResponse>> Inspect(Lifetime&, InspectRequest request) override {
    co_await keep(endpoint::kInspectPath, request);
    co_return inspectAnswer;
  }
  asio::awaitable<Result<void>> Alert(Lifetime&, AlertRequest request) override {
    co_await keep(endpoint::kAlertPath, request);
    co_return alertAnswer;
  }
  asio::awaitable<Result<UnmaskResponse>> Unmask(Lifetime&, UnmaskRequest request) override {
    co_await keep(endpoint::kUnmaskPath, request);
    co_return unmaskAnswer;
  }
  asio::awaitable<Result<void>> ReportBlocked(Lifetime&, BlockedSendReport report) override {
    co_await keep(endpoint::kBlockedPath, report);
    co_return blockedAnswer;
  }

 private:
  template <class Record>
  asio::awaitable<void> keep(std::string_view path, const Record& record) {
    calls_.push_back(Call{path, json::encode(record, json::Escaping::plain)});
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }

  std::vector<Call> calls_;
};

}  // namespace ml::agentd::testing
