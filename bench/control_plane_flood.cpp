// The control plane under a connection flood. The built program runs as its own process; 10,000
// connections from one loopback address hold it, first quiet after a request (as idle daemons
// leave them), then trickling their header a line every 3 s (as a slow attacker does), while a
// daemon from another address (127.0.0.2) makes inspects on its kept-alive connection. Its p95
// under each flood is set against its p95 without one, measured before and after in the same
// run; the server's resident memory is read with each flood open.

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/common/endpoint_records.h"
#include "agent/common/json.h"
#include "bench/support/proc_stats.h"
#include "bench/support/report.h"
#include "bench/support/samples.h"
#include "tests/support/control_plane_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"

namespace ml::bench {
namespace {

using testing::TcpClient;

constexpr std::string_view kToken = "bench-agent-token-0123456789";
constexpr std::size_t kWantedConnections = 10'000;
// Descriptors this process keeps for itself beside the flood.
constexpr std::size_t kSpareDescriptors = 64;
constexpr int kWarmUp = 200;
constexpr int kRounds = 2000;
constexpr std::chrono::seconds kTrickleInterval{3};
constexpr double kRatioGoal = 2;
constexpr double kKiBPerConnectionGoal = 8;

std::string inspectRequest() {
  std::string prompt = "Please forward the notes to jane.doe@example.com before the review. ";
  while (prompt.size() < 2048) prompt += "The review covers the quarter's incidents and fixes. ";
  const std::string body = json::encode(
      endpoint::InspectRequest{prompt, "com.anthropic.claudefordesktop", "", "c1", "", "uihook"},
      json::Escaping::html);
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      endpoint::kInspectPath, kToken, body.size(), body);
}

// The daemon: one kept-alive connection from another address, an inspect at a time.
class Daemon {
 public:
  explicit Daemon(int port) : client_(port, "127.0.0.2"), request_(inspectRequest()) {}

  void inspect(int rounds, Samples& times) {
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      if (!client_.send(request_)) throw std::runtime_error("the inspect could not be sent");
      const auto answer = client_.readAnswer();
      if (!answer || answer->status != 200 ||
          answer->body.find(R"("action":"mask")") == std::string::npos) {
        throw std::runtime_error("unexpected inspect answer: " + (answer ? answer->body : "none"));
      }
      times.add(microsecondsSince(start));
    }
  }

 private:
  TcpClient client_;
  const std::string request_;
};

std::size_t openDescriptors(pid_t pid) {
  const auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Waits until the server holds `count` more descriptors than `base`: every connection of the
// flood accepted, none refused.
void awaitAccepted(pid_t pid, std::size_t base, std::size_t count) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (openDescriptors(pid) >= base + count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(
      fmt::format("the server accepted {} of {} connections", openDescriptors(pid) - base, count));
}

std::vector<TcpClient> idleFlood(int port, std::size_t count) {
  std::vector<TcpClient> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients.emplace_back(port, "127.0.0.1");
    const auto answer = clients.back().send("GET /admin/agents HTTP/1.1\r\nHost: idle\r\n\r\n")
                            ? clients.back().readAnswer()
                            : std::nullopt;
    if (!answer || answer->status != 401) throw std::runtime_error("an idle client was refused");
  }
  return clients;
}

std::vector<TcpClient> slowFlood(int port, std::size_t count) {
  std::vector<TcpClient> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients.emplace_back(port, "127.0.0.3");
    if (!clients.back().send("POST /endpoint/inspect HTTP/1.1\r\n")) {
      throw std::runtime_error("a slow client was refused");
    }
  }
  return clients;
}

struct Phase {
  std::string name;
  Samples times;
  double kiBPerConnection = 0;
};

void print(const Phase& phase, double floorP95) {
  fmt::print("  {:<34} p50 {:7.1f} us  p95 {:7.1f} us  p99 {:7.1f} us  p95 ratio {:.2f}",
             phase.name, phase.times.median(), phase.times.percentile(0.95), phase.times.p99(),
             phase.times.percentile(0.95) / floorP95);
  if (phase.kiBPerConnection > 0) fmt::print("  {:.2f} KiB each", phase.kiBPerConnection);
  fmt::print("\n");
}

void run() {
  const std::size_t limit = raiseOpenFileLimit();
  const std::size_t connections =
      std::min(kWantedConnections, static_cast<std::size_t>(limit) - kSpareDescriptors);
  testing::TempDir dir;
  { std::ofstream(dir / "tokens") << kToken << " bench\n"; }
  ::chmod((dir / "tokens").c_str(), 0600);
  // Every flood connection fits under the caps and stays open for the whole run: the figures
  // are what the server pays for connections it keeps, not for ones it closes.
  const std::string room = std::to_string(connections + kSpareDescriptors);
  testing::ControlPlaneProcess plane(dir, "", 0,
                                     {{"ML_CP_MAX_CONNECTIONS", room},
                                      {"ML_CP_MAX_CONNECTIONS_PER_ADDRESS", room},
                                      {"ML_CP_REQUEST_TIMEOUT_SECONDS", "300"},
                                      {"ML_CP_IDLE_TIMEOUT_SECONDS", "300"}});
  if (plane.port == 0)
    throw std::runtime_error("no control plane: " + plane.process->standardError());
  const pid_t pid = plane.process->pid();

  Daemon daemon(plane.port);
  Samples warmUp;
  daemon.inspect(kWarmUp, warmUp);
  Phase unloaded{"no flood (before and after)", {}};
  daemon.inspect(kRounds, unloaded.times);
  const std::size_t baseDescriptors = openDescriptors(pid);
  const double baseKiB = static_cast<double>(statusKiB(pid, "VmRSS"));

  Phase idle{fmt::format("{} idle kept-alive", connections), {}};
  {
    const auto clients = idleFlood(plane.port, connections);
    awaitAccepted(pid, baseDescriptors, connections);
    idle.kiBPerConnection =
        (static_cast<double>(statusKiB(pid, "VmRSS")) - baseKiB) / static_cast<double>(connections);
    daemon.inspect(kRounds, idle.times);
  }

  Phase slow{fmt::format("{} slow (a line each {} s)", connections, kTrickleInterval.count()), {}};
  {
    auto clients = slowFlood(plane.port, connections);
    awaitAccepted(pid, baseDescriptors, connections);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      for (int line = 0; !done; ++line) {
        const std::string text = fmt::format("X-Line-{}: 1\r\n", line);
        for (auto& client : clients) client.send(text);
        for (auto waited = std::chrono::milliseconds(0); !done && waited < kTrickleInterval;
             waited += std::chrono::milliseconds(10)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
    daemon.inspect(kRounds, slow.times);
    slow.kiBPerConnection =
        (static_cast<double>(statusKiB(pid, "VmRSS")) - baseKiB) / static_cast<double>(connections);
    done = true;
    trickle.join();
  }
  daemon.inspect(kRounds, unloaded.times);

  const double floorP95 = unloaded.times.percentile(0.95);
  fmt::print("inspect of a 2 KB prompt from 127.0.0.2, {} rounds a phase; {} connections a flood\n",
             kRounds, connections);
  for (const auto* phase : {&unloaded, &idle, &slow}) print(*phase, floorP95);
  fmt::print("  server VmRSS without a flood {:.1f} MiB, peak {:.1f} MiB\n", baseKiB / 1024,
             static_cast<double>(statusKiB(pid, "VmHWM")) / 1024);

  const double idleRatio = idle.times.percentile(0.95) / floorP95;
  const double slowRatio = slow.times.percentile(0.95) / floorP95;
  const double worstKiB = std::max(idle.kiBPerConnection, slow.kiBPerConnection);
  fmt::print(
      "{}control plane flood of {} connections: inspect p95 ratio {:.2f} idle, {:.2f} slow (goal "
      "<= {}: {}); {:.2f} KiB idle, {:.2f} KiB slow per connection (goal <= {}: {})\n",
      kSummaryPrefix, connections, idleRatio, slowRatio, kRatioGoal,
      goalState(std::max(idleRatio, slowRatio) <= kRatioGoal), idle.kiBPerConnection,
      slow.kiBPerConnection, kKiBPerConnectionGoal, goalState(worstKiB <= kKiBPerConnectionGoal));
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
