#include "agent/daemon/idle_connection_reaper.h"

#include <utility>

namespace ml::agentd {

IdleConnectionReaper::IdleConnectionReaper(asio::io_context& io, Clock::duration lifetime,
                                           std::function<void()> closeConnections)
    : lifetime_(lifetime), closeConnections_(std::move(closeConnections)), timer_(io) {}

IdleConnectionReaper::~IdleConnectionReaper() {
  *alive_ = false;
}

void IdleConnectionReaper::requestsEnded() {
  busy_ = false;
  quietSince_ = Clock::now();
  if (!waiting_) waitUntil(quietSince_ + lifetime_);
}

void IdleConnectionReaper::waitUntil(Clock::time_point due) {
  waiting_ = true;
  timer_.expires_at(due);
  timer_.async_wait([this, alive = alive_](std::error_code error) {
    if (!*alive) return;
    waiting_ = false;
    // A request in flight re-arms the wait when it ends.
    if (error || busy_) return;
    const auto quietEnds = quietSince_ + lifetime_;
    if (Clock::now() < quietEnds) {
      waitUntil(quietEnds);
      return;
    }
    closeConnections_();
  });
}

}  // namespace ml::agentd
