// Idleness: the processor time the daemon takes while nothing happens, with one client
// connected and silent. Anything above zero means something in it wakes up on its own.

#include <fmt/format.h>

#include <thread>

#include "bench/support/control_plane_stand_in.h"
#include "bench/support/daemon_under_test.h"
#include "bench/support/proc_stats.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"
#include "tests/support/unix_client.h"

namespace ml::bench {
namespace {

constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kIdleWindow = std::chrono::seconds(5);

void run() {
  ControlPlaneStandIn controlPlane;
  DaemonUnderTest daemon(controlPlane.baseURL());
  // One served request first, so that the HTTP thread has a kept-alive connection (and any
  // timer curl keeps for it) when the quiet begins.
  requireAllowReply(exchangeOnNewConnection(daemon.socketPath(), inspectLine(proseText(2048))));
  testing::UnixClient idleClient(daemon.socketPath());
  std::this_thread::sleep_for(kSettle);

  const std::uint64_t ticksBefore = cpuTicks(daemon.pid());
  const std::uint64_t runBefore = runNanoseconds(daemon.pid());
  const std::uint64_t switchesBefore = contextSwitches(daemon.pid());
  std::this_thread::sleep_for(kIdleWindow);
  const std::uint64_t ticks = cpuTicks(daemon.pid()) - ticksBefore;
  const std::uint64_t run = runNanoseconds(daemon.pid()) - runBefore;
  const std::uint64_t switches = contextSwitches(daemon.pid()) - switchesBefore;

  const bool met = ticks == 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count();
  fmt::print("idle: {} s with one silent client connected\n", seconds);
  fmt::print("  daemon CPU time: {} ticks (1 tick = {} ms) (expected 0: {})\n", ticks,
             1000 / ticksPerSecond(), goalState(met));
  fmt::print("  on-processor time: {:.3f} ms; context switches (wake-ups): {}\n",
             static_cast<double>(run) / 1e6, switches);
  fmt::print(
      "{}idle: {} ticks over {} s, {:.3f} ms on a processor, {} wake-ups (expected 0 "
      "ticks: {})\n",
      kSummaryPrefix, ticks, seconds, static_cast<double>(run) / 1e6, switches, goalState(met));
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
