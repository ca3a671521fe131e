#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// One HTTP engine for all requests of the process: a libcurl multi handle driven by the event
// loop itself through curl's socket and timer callbacks, so that a request costs no hand-over
// between threads and connections are reused across requests. Everything runs on the thread that
// runs `io`.
class HttpEngine {
 public:
  // Idle connections kept for reuse: enough for the peak concurrency the companion produces, and
  // bounded, so that a burst does not leave hundreds of connections open.
  static constexpr long kMaxIdleConnections = 64;
  // Kept connections are all closed once no request has been made for this long.
  static constexpr std::chrono::seconds kIdleConnectionLifetime{60};

  // `timeout` bounds each exchange as a whole: connecting, sending and reading the answer. An
  // answer body longer than `maxBodyBytes`, kept or discarded, ends its exchange as a failure.
  // An https server is verified, its certificate and its name, against the certificate
  // authorities of `caFile` (PEM), or the system's when it is empty. Throws std::runtime_error
  // when libcurl cannot be set up.
  HttpEngine(asio::io_context& io, std::chrono::milliseconds timeout, std::size_t maxBodyBytes,
             std::string caFile = {});
  ~HttpEngine();

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // POSTs the request. Errors read "Post \"<url>\": <cause>"; cancelling `lifetime` ends the
  // exchange with the cause "context canceled".
  asio::awaitable<HttpOutcome> post(HttpRequest request, Lifetime& lifetime);

 private:
  using Clock = std::chrono::steady_clock;
  struct Transfer;
  struct Watch;
  using Completion = std::function<void(HttpOutcome)>;

  // curl's socket and timer callbacks; CURL and CURLM are void, curl_socket_t is int here.
  static int onSocket(void* easy, int socket, int what, void* self, void* socketData);
  static int onTimer(void* multi, long timeoutMs, void* self);

  void openMulti();
  void closeMulti();
  void begin(std::unique_ptr<Transfer> transfer);
  void cancel(std::uint64_t id);
  void act(int socket, int events);
  void arm(const std::shared_ptr<Watch>& watch);
  void armTimer();
  void collectFinished();
  void finish(std::uint64_t id, HttpOutcome outcome);
  void closeIdleConnectionsLater();

  asio::io_context& io_;
  const std::chrono::milliseconds timeout_;
  const std::size_t maxBodyBytes_;
  const std::string caFile_;
  const std::string noProxy_;
  void* multi_ = nullptr;  // CURLM*, kept out of this header
  asio::steady_timer timer_;
  std::optional<Clock::time_point> due_;            // curl's deadline
  std::optional<Clock::time_point> timerArmedFor_;  // the timer's, when it waits
  bool timeoutPosted_ = false;
  // Work posted to the loop may outlive the engine: it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  asio::steady_timer idleTimer_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active_;
  std::unordered_map<int, std::shared_ptr<Watch>> watches_;
  std::vector<void*> spareEasy_;  // CURL* handles kept for reuse, reset
};

}  // namespace ml::agentd
