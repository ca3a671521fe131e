#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/daemon/control_plane.h"
#include "agent/daemon/http_engine.h"
#include "agent/daemon/lifetime.h"
#include "agent/daemon/steady_clock.h"
#include "common/result.h"
#include "protocol/endpoint_records.h"
#include "protocol/ipc_messages.h"

namespace ml::agentd {

using endpoint::kInspectPath;
using endpoint::kUnmaskPath;

// The control plane over the network: JSON over HTTP POST with the agent token as a
// bearer credential. Built once, never changed, shared by all connections.
class ControlPlaneClient final : public ControlPlane {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{10'000};

  // Requests run on `io`, which must outlive the client. An https control plane is verified
  // against the certificate authorities of `caFile`, or the system's when it is empty. An answer
  // decoded after `requestTimeout` has passed on `clock` since its request began is not used.
  // Fails when libcurl cannot be set up.
  static Result<std::unique_ptr<ControlPlaneClient>> create(
      asio::io_context& io, std::string baseURL, std::string token,
      std::chrono::milliseconds requestTimeout = kRequestTimeout, std::string caFile = {},
      SteadyClock clock = std::chrono::steady_clock::now);

  asio::awaitable<Result<InspectResponse>> Inspect(Lifetime& lifetime,
                                                   InspectRequest request) override;
  asio::awaitable<Result<UnmaskResponse>> Unmask(Lifetime& lifetime,
                                                 UnmaskRequest request) override;
  asio::awaitable<Result<void>> Post(Lifetime& lifetime, std::string_view path,
                                     std::string body) override;

 private:
  enum class Body { read, discard };
  struct Answer {
    HttpResponse response;
    std::string url;
    std::chrono::steady_clock::time_point deadline;
  };

  ControlPlaneClient(std::unique_ptr<HttpEngine> httpClient, std::string baseURL, std::string token,
                     std::chrono::milliseconds requestTimeout, SteadyClock clock);

  Result<std::string> requestURL(std::string_view path) const;
  asio::awaitable<Result<Answer>> send(Lifetime& lifetime, std::string url, std::string body,
                                       Body use);
  // The time limit covers the whole request: an answer decoded only after it is not used.
  Result<void> withinDeadline(const Answer& answer) const;

  const std::unique_ptr<HttpEngine> httpClient_;  // made first, for it sets libcurl up
  const std::string baseURL_;
  const std::string token_;
  const std::chrono::milliseconds requestTimeout_;
  const SteadyClock clock_;
  // Worked out once: the settings never change, and parsing a URL is a part of every inspection's
  // cost worth saving. The records posted without an answer are rare, and worked out each time.
  const Result<std::string> inspectURL_ = requestURL(kInspectPath);
  const Result<std::string> unmaskURL_ = requestURL(kUnmaskPath);
};

}  // namespace ml::agentd
