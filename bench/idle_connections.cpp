// Idle connections: the daemon's resident memory per connection that is open but silent, with
// 10,000 of them held, and an inspection from a new client still answered meanwhile (its
// latency set against the same inspection with no idle connections, in the same run).

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "bench/support/control_plane_stand_in.h"
#include "bench/support/daemon_under_test.h"
#include "bench/support/proc_stats.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"
#include "bench/support/samples.h"
#include "tests/support/unix_client.h"

namespace ml::bench {
namespace {

constexpr std::size_t kIdleClients = 10'000;
// Descriptors this process needs besides the idle clients: standard streams, the stand-in,
// the requests made meanwhile.
constexpr std::size_t kSpareDescriptors = 64;
constexpr std::size_t kTextBytes = 2048;
constexpr int kWarmUpRequests = 300;
constexpr int kTimedRequests = 500;
constexpr double kGoalKiBPerConnection = 4.0;

Samples timeInspections(const DaemonUnderTest& daemon, const std::string& line, int count) {
  Samples samples;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const std::string reply = exchangeOnNewConnection(daemon.socketPath(), line);
    samples.add(microsecondsSince(start));
    requireAllowReply(reply);
  }
  return samples;
}

void run() {
  const std::uint64_t openFiles = raiseOpenFileLimit();
  if (openFiles < kIdleClients + kSpareDescriptors) {
    throw std::runtime_error(fmt::format("the hard limit of open files ({}) is below the {} needed",
                                         openFiles, kIdleClients + kSpareDescriptors));
  }
  ControlPlaneStandIn controlPlane;
  DaemonUnderTest daemon(controlPlane.baseURL());
  const std::string line = inspectLine(proseText(kTextBytes));

  timeInspections(daemon, line, kWarmUpRequests);
  const Samples quiet = timeInspections(daemon, line, kTimedRequests);
  const std::uint64_t rssBefore = statusKiB(daemon.pid(), "VmRSS");

  std::vector<std::unique_ptr<testing::UnixClient>> idle;
  idle.reserve(kIdleClients);
  const auto connectStart = Clock::now();
  for (std::size_t i = 0; i < kIdleClients; ++i) {
    idle.push_back(std::make_unique<testing::UnixClient>(daemon.socketPath()));
  }
  const double connectSeconds = microsecondsSince(connectStart) / 1e6;
  // The daemon accepts in arrival order: once a later client is answered, every idle one has
  // been accepted and is waiting for its first line.
  requireAllowReply(exchangeOnNewConnection(daemon.socketPath(), line));
  const std::uint64_t rssAfter = statusKiB(daemon.pid(), "VmRSS");
  const Samples crowded = timeInspections(daemon, line, kTimedRequests);

  const double kibPerConnection =
      static_cast<double>(rssAfter - rssBefore) / static_cast<double>(kIdleClients);
  const bool met = kibPerConnection <= kGoalKiBPerConnection;
  const double medianRatio = crowded.median() / quiet.median();
  fmt::print("idle connections: {} held open (connected in {:.2f} s)\n", kIdleClients,
             connectSeconds);
  fmt::print("  daemon VmRSS: {} KiB before, {} KiB with them open\n", rssBefore, rssAfter);
  fmt::print("  growth per idle connection: {:.2f} KiB (goal <= {:.0f} KiB: {})\n",
             kibPerConnection, kGoalKiBPerConnection, goalState(met));
  fmt::print("  inspect with none idle:  p50 {:.1f} us, p99 {:.1f} us\n", quiet.median(),
             quiet.p99());
  fmt::print("  inspect with {} idle: p50 {:.1f} us, p99 {:.1f} us (p50 ratio {:.2f})\n",
             kIdleClients, crowded.median(), crowded.p99(), medianRatio);
  fmt::print(
      "{}idle connections: {:.2f} KiB each over {} (goal <= {:.0f} KiB: {}); inspect p50 "
      "{:.0f} us with them open, {:.2f} x without\n",
      kSummaryPrefix, kibPerConnection, kIdleClients, kGoalKiBPerConnection, goalState(met),
      crowded.median(), medianRatio);
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
