// Large line: an inspection whose line is just under the daemon's 4 MiB cap, timed to its
// reply against the floor's time for the same bytes (the Unix-socket exchange plus the POST of
// that body over a kept-alive connection), in alternating rounds; and the daemon's peak
// resident memory (VmHWM) once it has served them, with the processor time and page faults
// each inspection cost it.

#include <fmt/format.h>
#include <unistd.h>

#include "bench/support/proc_stats.h"
#include "bench/support/relay_rounds.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"

namespace ml::bench {
namespace {

constexpr std::size_t kLineCap = 4 * 1024 * 1024;  // the daemon's, line feed included
constexpr std::size_t kBelowCap = 64;
constexpr int kWarmUpRounds = 3;
constexpr int kRounds = 30;
constexpr double kGoalRatio = 1.5;
constexpr double kGoalPeakMiB = 64;

// A line of exactly `bytes` bytes, line feed included.
std::string inspectLineOfSize(std::size_t bytes) {
  const std::size_t envelope = inspectLine("").size();
  return inspectLine(proseText(bytes - envelope));
}

double mebibytes(double kib) {
  return kib / 1024;
}

// What the daemon's counters grew by over the timed rounds, per inspection: only the daemon
// rounds reach the daemon, so they divide by those alone.
struct CostPerInspect {
  double cpuMilliseconds = 0;
  double minorFaults = 0;
};

class DaemonCounters {
 public:
  explicit DaemonCounters(pid_t pid)
      : pid_(pid), ticks_(cpuTicks(pid)), faults_(minorFaults(pid)) {}

  CostPerInspect perInspect(int inspections) const {
    const auto ticks = static_cast<double>(cpuTicks(pid_) - ticks_);
    const auto faults = static_cast<double>(minorFaults(pid_) - faults_);
    return {ticks * 1000 / static_cast<double>(ticksPerSecond()) / inspections,
            faults / inspections};
  }

 private:
  pid_t pid_;
  std::uint64_t ticks_;
  std::uint64_t faults_;
};

void report(const RelayTimings& timings, std::size_t lineBytes, const CostPerInspect& cost,
            std::uint64_t peakBeforeKiB, std::uint64_t peakKiB) {
  const double medianRatio = timings.daemon.median() / timings.floor.median();
  const bool timeMet = medianRatio <= kGoalRatio;
  const double peakMiB = mebibytes(static_cast<double>(peakKiB));
  const bool peakMet = peakMiB <= kGoalPeakMiB;
  const double faultedMiB =
      cost.minorFaults * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
  fmt::print("large line: {} bytes ({} under the cap), {} alternating rounds\n", lineBytes,
             kBelowCap, timings.daemon.size());
  printRelayTable(timings, "ms", 1000);
  fmt::print(
      "  daemon per inspect: {:.1f} ms of CPU, {:.0f} minor page faults ({:.1f} MiB first "
      "touched)\n",
      cost.cpuMilliseconds, cost.minorFaults, faultedMiB);
  fmt::print("  ratio daemon/floor: p50 {:.2f} (goal <= {:.1f}: {})\n", medianRatio, kGoalRatio,
             goalState(timeMet));
  fmt::print(
      "  daemon VmHWM: {:.1f} MiB after a 2 KB inspect, {:.1f} MiB after the large lines "
      "(goal <= {:.0f} MiB: {})\n",
      mebibytes(static_cast<double>(peakBeforeKiB)), peakMiB, kGoalPeakMiB, goalState(peakMet));
  fmt::print(
      "{}large line: daemon p50 {:.1f} ms, floor p50 {:.1f} ms, ratio {:.2f} (goal <= "
      "{:.1f}: {}); peak {:.1f} MiB (goal <= {:.0f} MiB: {}); {:.0f} page faults and "
      "{:.1f} ms CPU per inspect\n",
      kSummaryPrefix, timings.daemon.median() / 1000, timings.floor.median() / 1000, medianRatio,
      kGoalRatio, goalState(timeMet), peakMiB, kGoalPeakMiB, goalState(peakMet), cost.minorFaults,
      cost.cpuMilliseconds);
}

void run() {
  RelayRig rig;
  const DaemonUnderTest& daemon = rig.daemon;
  requireAllowReply(exchangeOnNewConnection(daemon.socketPath(), inspectLine(proseText(2048))));
  const std::uint64_t peakBefore = statusKiB(daemon.pid(), "VmHWM");

  RelayRounds rounds(inspectLineOfSize(kLineCap - kBelowCap), rig);
  RelayTimings warmUp;
  for (int i = 0; i < kWarmUpRounds; ++i) rounds.round(i, warmUp);
  const DaemonCounters counters(daemon.pid());
  RelayTimings timings;
  for (int i = 0; i < kRounds; ++i) rounds.round(i, timings);
  const CostPerInspect cost = counters.perInspect(kRounds);
  report(timings, rounds.line().size(), cost, peakBefore, statusKiB(daemon.pid(), "VmHWM"));
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
