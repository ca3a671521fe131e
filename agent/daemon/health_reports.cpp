#include "agent/daemon/health_reports.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "agent/daemon/relayed_ops.h"

namespace ml::agentd {

asio::awaitable<void> postHealthEvery(std::chrono::milliseconds interval,
                                      ControlPlane& controlPlane, const HealthMonitor& health,
                                      Lifetime& lifetime, const Logger& logger) {
  const RelayedOp& row = *relayedOp(ipcOp::kHealth);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto stopping = lifetime.subscribe([&timer] { timer.cancel(); });
  while (!lifetime.cancelled()) {
    timer.expires_after(interval);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (lifetime.cancelled()) break;
    co_await postRecord(controlPlane, row, healthBody(health), lifetime, logger);
  }
}

}  // namespace ml::agentd
