// Relay overhead: what one inspection costs through the daemon against the least any relay
// could cost, timed in alternating rounds of the same run.
//
// floor:  a new Unix-socket connection to a trivial line server, one line out and one back,
//         plus one POST of the same body over a kept-alive connection to the control plane
// daemon: the same line sent as the companion sends it, relayed to the same control plane

#include <fmt/format.h>

#include "bench/support/proc_stats.h"
#include "bench/support/relay_rounds.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"

namespace ml::bench {
namespace {

constexpr std::size_t kTextBytes = 2048;
constexpr int kWarmUpRounds = 300;
constexpr int kRounds = 5000;
constexpr double kGoalMedianRatio = 1.25;

// What the daemon spent per inspection over the timed rounds, summed over its threads.
struct DaemonCost {
  double cpuMicroseconds = 0;
  double contextSwitches = 0;
};

void report(const RelayTimings& timings, std::size_t lineBytes, const DaemonCost& cost) {
  const double medianRatio = timings.daemon.median() / timings.floor.median();
  const double p99Ratio = timings.daemon.p99() / timings.floor.p99();
  const bool met = medianRatio <= kGoalMedianRatio;
  fmt::print("relay overhead: {}-byte text ({}-byte line), {} alternating rounds\n", kTextBytes,
             lineBytes, timings.daemon.size());
  printRelayTable(timings, "us", 1);
  fmt::print("  ratio daemon/floor: p50 {:.2f}, p99 {:.2f} (goal p50 <= {:.2f}: {})\n", medianRatio,
             p99Ratio, kGoalMedianRatio, goalState(met));
  fmt::print("  daemon per inspect: {:.0f} us on a processor, {:.1f} context switches\n",
             cost.cpuMicroseconds, cost.contextSwitches);
  fmt::print(
      "{}relay 2 KB: daemon p50 {:.0f} us p99 {:.0f} us, floor p50 {:.0f} us p99 {:.0f} us, "
      "ratio p50 {:.2f} p99 {:.2f} (goal p50 <= {:.2f}: {}); daemon CPU {:.0f} us and {:.1f} "
      "context switches per inspect\n",
      kSummaryPrefix, timings.daemon.median(), timings.daemon.p99(), timings.floor.median(),
      timings.floor.p99(), medianRatio, p99Ratio, kGoalMedianRatio, goalState(met),
      cost.cpuMicroseconds, cost.contextSwitches);
}

void run() {
  RelayRig rig;
  RelayRounds rounds(inspectLine(proseText(kTextBytes)), rig);
  RelayTimings warmUp;
  for (int i = 0; i < kWarmUpRounds; ++i) rounds.round(i, warmUp);
  const pid_t pid = rig.daemon.pid();
  const std::uint64_t cpuBefore = runNanoseconds(pid);
  const std::uint64_t switchesBefore = contextSwitches(pid);
  RelayTimings timings;
  for (int i = 0; i < kRounds; ++i) rounds.round(i, timings);
  const DaemonCost cost{static_cast<double>(runNanoseconds(pid) - cpuBefore) / 1000 / kRounds,
                        static_cast<double>(contextSwitches(pid) - switchesBefore) / kRounds};
  report(timings, rounds.line().size(), cost);
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
