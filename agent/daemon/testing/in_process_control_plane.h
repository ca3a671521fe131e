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
// gets the answer the test set and is kept, as the path it would be posted to (which must outlive
// the call: a constant) and its record's JSON. Each call suspends once before it answers, as a call
// over the network does.
class InProcessControlPlane final : public ControlPlane {
 public:
  struct Call {
    std::string_view path;
    std::string record;
    bool operator==(const Call&) const = default;
  };

  Result<InspectResponse> inspectAnswer = InspectResponse{};
  Result<UnmaskResponse> unmaskAnswer = UnmaskResponse{};
  Result<void> postAnswer;

  const std::vector<Call>& calls() const { return calls_; }

  asio::awaitable<Result<InspectResponse>> Inspect(Lifetime&, InspectRequest request) override {
    co_await keep(endpoint::kInspectPath, request);
    co_return inspectAnswer;
  }
  asio::awaitable<Result<UnmaskResponse>> Unmask(Lifetime&, UnmaskRequest request) override {
    co_await keep(endpoint::kUnmaskPath, request);
    co_return unmaskAnswer;
  }
  asio::awaitable<Result<void>> Post(Lifetime&, std::string_view path, std::string body) override {
    co_await keep(path, std::move(body));
    co_return postAnswer;
  }

 private:
  template <class Record>
  asio::awaitable<void> keep(std::string_view path, const Record& record) {
    co_await keep(path, json::encode(record, json::Escaping::plain));
  }
  asio::awaitable<void> keep(std::string_view path, std::string record) {
    calls_.push_back(Call{path, std::move(record)});
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }

  std::vector<Call> calls_;
};

}  // namespace ml::agentd::testing
