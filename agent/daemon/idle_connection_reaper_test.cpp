#include "agent/daemon/idle_connection_reaper.h"

#include <gtest/gtest.h>

#include "tests/support/run_awaitable.h"

namespace ml::agentd {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

constexpr auto kLifetime = 20ms;

TEST(IdleConnectionReaper, ClosesTheConnectionsOnceNoRequestHasRunForTheLifetime) {
  asio::io_context io;
  int closings = 0;
  IdleConnectionReaper reaper(io, kLifetime, [&] { ++closings; });
  reaper.requestStarted();
  reaper.requestsEnded();
  runUntil(io, [&] { return closings > 0; });
  EXPECT_EQ(closings, 1);
}

TEST(IdleConnectionReaper, ARequestInFlightKeepsThemAndTheLifetimeCountsFromItsEnd) {
  asio::io_context io;
  int closings = 0;
  IdleConnectionReaper reaper(io, kLifetime, [&] { ++closings; });
  reaper.requestStarted();
  reaper.requestsEnded();
  reaper.requestStarted();
  // The wait set when the first request ended falls due while the second runs.
  io.run_for(5 * kLifetime);
  EXPECT_EQ(closings, 0);

  reaper.requestsEnded();
  runUntil(io, [&] { return closings > 0; });
  EXPECT_EQ(closings, 1);
}

TEST(IdleConnectionReaper, AWaitStillQueuedWhenTheReaperGoesDoesNothing) {
  asio::io_context io;
  int closings = 0;
  {
    IdleConnectionReaper reaper(io, 0ms, [&] { ++closings; });
    reaper.requestsEnded();
  }
  io.run();
  EXPECT_EQ(closings, 0);
}

}  // namespace
}  // namespace ml::agentd
