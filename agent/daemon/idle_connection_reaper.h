#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace ml::agentd {

// Closes the connections kept for reuse once no request has run for `lifetime`: curl closes a
// kept connection only when it next looks for one, so without this a daemon gone quiet would
// hold them open for good.
class IdleConnectionReaper {
 public:
  IdleConnectionReaper(asio::io_context& io, std::chrono::steady_clock::duration lifetime,
                       std::function<void()> closeConnections);
  ~IdleConnectionReaper();

  IdleConnectionReaper(const IdleConnectionReaper&) = delete;
  IdleConnectionReaper& operator=(const IdleConnectionReaper&) = delete;

  // A request began: nothing is closed while one runs.
  void requestStarted();
  // The last request in flight ended: the lifetime counts from now.
  void requestsEnded();

 private:
  const std::chrono::steady_clock::duration lifetime_;
  const std::function<void()> closeConnections_;
  asio::steady_timer timer_;
  bool busy_ = false;
  // A wait that fell due may still be queued when the reaper goes: it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ml::agentd
