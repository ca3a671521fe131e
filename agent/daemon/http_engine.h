#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/common/result.h"
#include "agent/daemon/lifetime.h"

namespace ml::agentd {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool keepBody = true;  // false: the answer body is discarded as it arrives
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpOutcome {
  std::optional<Error> error;  // the exchange did not complete
  HttpResponse response;
};

// The hosts reached without a proxy: loopback always, whatever the environment says (a request to
// a control plane on this machine must not leave it through a proxy, token and text included),
// and then those the environment's NO_PROXY lists, given as `fromEnvironment`.
std::string noProxyHosts(std::string_view fromEnvironment);

// One HTTP engine for all requests of the process: a libcurl multi handle driven by a thread of
// its own, so that connections are reused across requests and no request ever blocks the event
// loop. Completions come back on the executor of the coroutine that asked.
class HttpEngine {
 public:
  // `timeout` bounds each exchange as a whole: connecting, sending and reading the answer. An
  // answer body longer than `maxBodyBytes`, kept or discarded, ends its exchange as a failure.
  HttpEngine(std::chrono::milliseconds timeout, std::size_t maxBodyBytes);
  ~HttpEngine();

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // POSTs the request. Errors read "Post \"<url>\": <cause>"; cancelling `lifetime` ends the
  // exchange with the cause "context canceled". Must be awaited on the lifetime's thread.
  asio::awaitable<HttpOutcome> post(HttpRequest request, Lifetime& lifetime);

 private:
  struct Transfer;
  using Completion = std::function<void(HttpOutcome)>;

  std::uint64_t submit(HttpRequest request, Completion completion);
  void requestCancel(std::uint64_t id);

  // Engine thread only.
  void run();
  void begin(std::unique_ptr<Transfer> transfer);
  void finish(std::uint64_t id, HttpOutcome outcome);
  void collectFinished();

  const std::chrono::milliseconds timeout_;
  const std::size_t maxBodyBytes_;
  const std::string noProxy_;
  void* multi_;  // CURLM*, kept out of this header

  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> submitted_;
  std::vector<std::uint64_t> cancelRequests_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;

  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active_;
  std::thread thread_;
};

}  // namespace ml::agentd
