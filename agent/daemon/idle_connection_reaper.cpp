#include "agent/daemon/idle_connection_reaper.h"

#include <utility>

namespace ml::agentd {

IdleConnectionReaper::IdleConnectionReaper(asio::io_context& io,
                                           std::chrono::steady_clock::duration lifetime,
                                           std::function<void()> closeConnections)
    : lifetime_(lifetime), closeConnections_(std::move(closeConnections)), timer_(io) {}

IdleConnectionReaper::~IdleConnectionReaper() {
  *alive_ = false;
}

void IdleConnectionReaper::requestStarted() {
  busy_ = true;
  timer_.cancel();
}

void IdleConnectionReaper::requestsEnded() {
  busy_ = false;
  timer_.expires_after(lifetime_);
  timer_.async_wait([this, alive = alive_](std::error_code error) {
    if (error || !*alive || busy_) return;
    closeConnections_();
  });
}

}  // namespace ml::agentd
