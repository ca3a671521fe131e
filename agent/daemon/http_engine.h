#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "agent/daemon/curl_handles.h"
#include "agent/daemon/easy_handle_pool.h"
#include "agent/daemon/http_messages.h"
#include "agent/daemon/http_transfer.h"
#include "agent/daemon/idle_connection_reaper.h"
#include "agent/daemon/lifetime.h"
#include "common/result.h"

namespace ml::agentd {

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
  // authorities of `caFile` (PEM), or the system's when it is empty. Fails when libcurl cannot
  // be set up. The engine stays where it is made, for curl's callbacks point to it.
  static Result<std::unique_ptr<HttpEngine>> create(asio::io_context& io,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t maxBodyBytes,
                                                    std::string caFile = {});
  ~HttpEngine();

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // POSTs the request. Errors read "Post \"<url>\": <cause>", of the kind curlErrorKind gives for
  // curl's failures; an answer body over the limit is malformed, and cancelling `lifetime` ends
  // the exchange with the cause "context canceled", of kind cancelled.
  asio::awaitable<Result<HttpResponse>> post(HttpRequest request, Lifetime& lifetime);

 private:
  using Clock = std::chrono::steady_clock;
  struct Watch;

  // curl's socket, timer and socket-closing callbacks.
  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  static int onCloseSocket(void* self, curl_socket_t socket);

  HttpEngine(asio::io_context& io, std::chrono::milliseconds timeout, std::size_t maxBodyBytes,
             std::string caFile);

  // False when libcurl cannot make the multi handle; the engine then has none.
  bool openMulti();
  void closeMulti();
  void begin(std::unique_ptr<HttpTransfer> transfer);
  void cancel(std::uint64_t id);
  void act(curl_socket_t socket, int events);
  void arm(const std::shared_ptr<Watch>& watch);
  void armTimer();
  void actSoon();
  void collectFinished();
  void finish(std::uint64_t id, Result<HttpResponse> outcome);

  asio::io_context& io_;
  const std::size_t maxBodyBytes_;
  const TransferSettings settings_;
  CurlMulti multi_;
  asio::steady_timer timer_;
  std::optional<Clock::time_point> due_;            // curl's deadline
  std::optional<Clock::time_point> timerArmedFor_;  // the timer's, when it waits
  bool dueNow_ = false;                             // curl's last word on its deadline was "now"
  bool timeoutPosted_ = false;
  // Work posted to the loop may outlive the engine: it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t nextID_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<HttpTransfer>> active_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  EasyHandlePool handles_;
  IdleConnectionReaper reaper_;
};

}  // namespace ml::agentd
