// Throughput: inspections per second through the daemon with 1, 8 and 64 clients at once, each
// a thread making the companion's requests back to back, against the floor's operation (a new
// Unix-socket line exchange plus a kept-alive POST) made by as many threads. Floor and daemon
// windows alternate; each figure is the median of its windows.

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "bench/support/control_plane_stand_in.h"
#include "bench/support/daemon_under_test.h"
#include "bench/support/keep_alive_poster.h"
#include "bench/support/line_peer.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"
#include "bench/support/samples.h"

namespace ml::bench {
namespace {

constexpr std::size_t kTextBytes = 2048;
constexpr std::array kClientCounts{1, 8, 64};
constexpr int kWindowsPerSide = 3;
constexpr auto kWindow = std::chrono::milliseconds(1000);
constexpr double kGoalConnectionRatio = 3;
constexpr std::uint64_t kIdleConnectionCap =
    64;  // the daemon's, for idle control-plane connections
// Long enough for the floor's closed connections to be seen closed by the control plane.
constexpr auto kSettle = std::chrono::milliseconds(500);

// Makes one request of its kind per call; one per client thread.
using Requester = std::function<void()>;
using RequesterFactory = std::function<Requester()>;

// Requests completed per second by `clients` threads that go on until the window closes.
double requestsPerSecond(int clients, const RequesterFactory& makeRequester) {
  std::atomic<std::uint64_t> completed = 0;
  // Clients set up (a floor client connects to the control plane) before the window opens.
  std::latch ready(clients);
  Clock::time_point end;
  std::atomic<bool> started = false;
  std::vector<std::jthread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      Requester request = makeRequester();
      ready.count_down();
      started.wait(false);
      std::uint64_t mine = 0;
      // A request still running when the window closes finishes uncounted.
      while (Clock::now() < end) {
        request();
        if (Clock::now() <= end) ++mine;
      }
      completed += mine;
    });
  }
  ready.wait();
  end = Clock::now() + kWindow;
  started = true;
  started.notify_all();
  threads.clear();
  return static_cast<double>(completed) / std::chrono::duration<double>(kWindow).count();
}

struct Throughput {
  int clients = 0;
  Samples floor;
  Samples daemon;
};

// Connections the control plane accepted during each side's windows, and those the daemon still
// holds open, idle, once every window is over.
struct Connections {
  std::uint64_t floor = 0;
  std::uint64_t daemon = 0;
  std::uint64_t keptIdle = 0;
};

void report(const std::vector<Throughput>& figures, const Connections& connections) {
  fmt::print("concurrency: {}-byte text, {} ms windows, {} per side, medians\n", kTextBytes,
             kWindow.count(), kWindowsPerSide);
  fmt::print("  {:>7} {:>14} {:>14} {:>13} {:>16}\n", "clients", "floor req/s", "daemon req/s",
             "daemon/floor", "daemon vs 1 client");
  const double single = figures.front().daemon.median();
  std::string summary;
  for (const auto& figure : figures) {
    const double daemon = figure.daemon.median();
    fmt::print("  {:>7} {:>14.0f} {:>14.0f} {:>13.2f} {:>16.2f}\n", figure.clients,
               figure.floor.median(), daemon, daemon / figure.floor.median(), daemon / single);
    summary += fmt::format("{}{} clients {:.0f}/s ({:.2f} of floor)", summary.empty() ? "" : ", ",
                           figure.clients, daemon, daemon / figure.floor.median());
  }
  const double connectionRatio =
      static_cast<double>(connections.daemon) / static_cast<double>(connections.floor);
  const bool connectionsMet = connectionRatio <= kGoalConnectionRatio;
  const bool keptMet = connections.keptIdle <= kIdleConnectionCap;
  fmt::print(
      "  control-plane connections opened: floor {}, daemon {}, ratio {:.2f} (goal <= {:.0f}: "
      "{}); the daemon keeps {} idle afterwards (cap {}: {})\n",
      connections.floor, connections.daemon, connectionRatio, kGoalConnectionRatio,
      goalState(connectionsMet), connections.keptIdle, kIdleConnectionCap, goalState(keptMet));
  fmt::print(
      "{}concurrency: {}; connections opened {} against {} ({:.2f} of floor, goal <= {:.0f}: {}), "
      "{} kept idle (cap {}: {})\n",
      kSummaryPrefix, summary, connections.daemon, connections.floor, connectionRatio,
      kGoalConnectionRatio, goalState(connectionsMet), connections.keptIdle, kIdleConnectionCap,
      goalState(keptMet));
}

void run() {
  ControlPlaneStandIn controlPlane;
  DaemonUnderTest daemon(controlPlane.baseURL());
  testing::TempDir scratch;
  LinePeer peer(scratch / "floor.sock", std::string(kAllowReplyLine));
  const std::string line = inspectLine(proseText(kTextBytes));

  const RequesterFactory floorClient = [&]() -> Requester {
    auto poster =
        std::make_shared<KeepAlivePoster>(controlPlane.inspectURL(), std::string(kAgentToken));
    return [&, poster] {
      exchangeOnNewConnection(peer.socketPath(), line);
      poster->post(withoutLineFeed(line));
    };
  };
  const RequesterFactory daemonClient = [&]() -> Requester {
    return [&] { requireAllowReply(exchangeOnNewConnection(daemon.socketPath(), line)); };
  };

  std::vector<Throughput> figures;
  Connections connections;
  for (const int clients : kClientCounts) {
    Throughput figure{clients, {}, {}};
    for (int window = 0; window < kWindowsPerSide; ++window) {
      const bool floorFirst = window % 2 == 0;
      const auto measure = [&](bool floorSide) {
        auto& samples = floorSide ? figure.floor : figure.daemon;
        const std::uint64_t acceptedBefore = controlPlane.connectionsAccepted();
        samples.add(requestsPerSecond(clients, floorSide ? floorClient : daemonClient));
        (floorSide ? connections.floor : connections.daemon) +=
            controlPlane.connectionsAccepted() - acceptedBefore;
      };
      measure(floorFirst);
      measure(!floorFirst);
    }
    figures.push_back(std::move(figure));
  }
  std::this_thread::sleep_for(kSettle);
  connections.keptIdle = controlPlane.connectionsOpen();
  report(figures, connections);
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
