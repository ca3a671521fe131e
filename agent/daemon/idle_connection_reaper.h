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
//
// Requests only note the time: the timer is set when the first quiet spell begins and, when it
// falls due, set again for the end of the current one. A request costs no timer operation, and so
// no system call and no wake-up.
class IdleConnectionReaper {
 public:
  using Clock = std::chrono::steady_clock;

  IdleConnectionReaper(asio::io_context& io, Clock::duration lifetime,
                       std::function<void()> closeConnections);
  ~IdleConnectionReaper();

  IdleConnectionReaper(const IdleConnectionReaper&) = delete;
  IdleConnectionReaper& operator=(const IdleConnectionReaper&) = delete;

  // A request began: nothing is closed while one runs.
  void requestStarted() { busy_ = true; }
  // The last request in flight ended: the lifetime counts from now.
  void requestsEnded();

 private:
  void waitUntil(Clock::time_point due);

  const Clock::duration lifetime_;
  const std::function<void()> closeConnections_;
  asio::steady_timer timer_;
  bool busy_ = false;
  bool waiting_ = false;
  Clock::time_point quietSince_;
  // A wait that fell due may still be queued when the reaper goes: it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ml::agentd
