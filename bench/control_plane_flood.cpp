// The control plane under a connection flood. The built program runs as its own process; 10,000
// connections from one loopback address hold it, first quiet after a request (as idle daemons
// leave them), then trickling their header a line every 3 s (as a slow attacker does), while a
// daemon from another address (127.0.0.2) makes inspects on its kept-alive connection. Its p95
// under each flood is set against its p95 without one, measured before and after in the same
// run; the server's resident memory is read with each flood open. It runs twice: over plain
// HTTP, then over HTTPS with a certificate of the run's own authority, every client (the flood's
// too) completing its handshake first.

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "bench/support/proc_stats.h"
#include "bench/support/report.h"
#include "bench/support/samples.h"
#include "common/json.h"
#include "protocol/endpoint_records.h"
#include "tests/support/control_plane_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_client.h"

namespace ml::bench {
namespace {

using testing::TcpClient;
using testing::TlsClient;

constexpr std::string_view kToken = "bench-agent-token-0123456789";
constexpr std::size_t kWantedConnections = 10'000;
// Descriptors this process keeps for itself beside the flood.
constexpr std::size_t kSpareDescriptors = 64;
constexpr int kWarmUp = 200;
constexpr int kRounds = 2000;
constexpr std::chrono::seconds kTrickleInterval{3};
constexpr double kRatioGoal = 2;
constexpr double kKiBPerConnectionGoal = 8;
// Over TLS a connection also holds its session and OpenSSL's record buffers: 10,000 in under
// 1 GiB.
constexpr double kKiBPerTlsConnectionGoal = 100;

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

// How the clients reach the server: plain TCP, or TLS verified against the run's authority,
// with every connection's handshake completed before it counts as open.
class Transport {
 public:
  static Transport plain() { return Transport(std::nullopt); }
  static Transport tls(std::string authority) {
    return Transport(testing::TlsClientOptions{.authority = std::move(authority)});
  }

  std::string_view name() const { return tls_ ? "HTTPS" : "plain HTTP"; }
  double kiBPerConnectionGoal() const {
    return tls_ ? kKiBPerTlsConnectionGoal : kKiBPerConnectionGoal;
  }

  // A client of the server on `port`, from the loopback address `source`.
  template <class Client>
  std::unique_ptr<Client> connect(int port, const std::string& source) const {
    if constexpr (std::is_same_v<Client, TlsClient>) {
      auto options = *tls_;
      options.source = source;
      auto client = std::make_unique<TlsClient>(port, options);
      if (!client->handshaken()) {
        throw std::runtime_error("a TLS handshake failed: " + client->handshakeError());
      }
      return client;
    } else {
      return std::make_unique<TcpClient>(port, source);
    }
  }

 private:
  explicit Transport(std::optional<testing::TlsClientOptions> tls) : tls_(std::move(tls)) {}
  std::optional<testing::TlsClientOptions> tls_;
};

// The daemon: one kept-alive connection from another address, an inspect at a time.
template <class Client>
class Daemon {
 public:
  Daemon(int port, const Transport& transport)
      : client_(transport.connect<Client>(port, "127.0.0.2")), request_(inspectRequest()) {}

  void inspect(int rounds, Samples& times) {
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      if (!client_->send(request_)) throw std::runtime_error("the inspect could not be sent");
      const auto answer = client_->readAnswer();
      if (!answer || answer->status != 200 ||
          answer->body.find(R"("action":"mask")") == std::string::npos) {
        throw std::runtime_error("unexpected inspect answer: " + (answer ? answer->body : "none"));
      }
      times.add(microsecondsSince(start));
    }
  }

 private:
  std::unique_ptr<Client> client_;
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

template <class Client>
std::vector<std::unique_ptr<Client>> idleFlood(int port, const Transport& transport,
                                               std::size_t count) {
  std::vector<std::unique_ptr<Client>> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients.push_back(transport.connect<Client>(port, "127.0.0.1"));
    const auto answer = clients.back()->send("GET /admin/agents HTTP/1.1\r\nHost: idle\r\n\r\n")
                            ? clients.back()->readAnswer()
                            : std::nullopt;
    if (!answer || answer->status != 401) throw std::runtime_error("an idle client was refused");
  }
  return clients;
}

template <class Client>
std::vector<std::unique_ptr<Client>> slowFlood(int port, const Transport& transport,
                                               std::size_t count) {
  std::vector<std::unique_ptr<Client>> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients.push_back(transport.connect<Client>(port, "127.0.0.3"));
    if (!clients.back()->send("POST /endpoint/inspect HTTP/1.1\r\n")) {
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

struct Figures {
  double idleRatio = 0;
  double slowRatio = 0;
  double idleKiB = 0;
  double slowKiB = 0;
  double unloadedP95 = 0;
};

// The three phases against a control plane with the settings `extra`, its clients of the type
// the transport makes.
template <class Client>
Figures measure(const testing::TempDir& dir, const Transport& transport, std::size_t connections,
                std::map<std::string, std::string> extra) {
  // Every flood connection fits under the caps and stays open for the whole run: the figures
  // are what the server pays for connections it keeps, not for ones it closes.
  const std::string room = std::to_string(connections + kSpareDescriptors);
  extra.insert({{"ML_CP_MAX_CONNECTIONS", room},
                {"ML_CP_MAX_CONNECTIONS_PER_ADDRESS", room},
                {"ML_CP_REQUEST_TIMEOUT_SECONDS", "300"},
                {"ML_CP_IDLE_TIMEOUT_SECONDS", "300"}});
  testing::ControlPlaneProcess plane(dir, "", 0, extra);
  if (plane.port == 0)
    throw std::runtime_error("no control plane: " + plane.process->standardError());
  const pid_t pid = plane.process->pid();

  Daemon<Client> daemon(plane.port, transport);
  Samples warmUp;
  daemon.inspect(kWarmUp, warmUp);
  Phase unloaded{"no flood (before and after)", {}};
  daemon.inspect(kRounds, unloaded.times);
  const std::size_t baseDescriptors = openDescriptors(pid);
  const double baseKiB = static_cast<double>(statusKiB(pid, "VmRSS"));

  Phase idle{fmt::format("{} idle kept-alive", connections), {}};
  {
    const auto clients = idleFlood<Client>(plane.port, transport, connections);
    awaitAccepted(pid, baseDescriptors, connections);
    idle.kiBPerConnection =
        (static_cast<double>(statusKiB(pid, "VmRSS")) - baseKiB) / static_cast<double>(connections);
    daemon.inspect(kRounds, idle.times);
  }

  Phase slow{fmt::format("{} slow (a line each {} s)", connections, kTrickleInterval.count()), {}};
  {
    auto clients = slowFlood<Client>(plane.port, transport, connections);
    awaitAccepted(pid, baseDescriptors, connections);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      for (int line = 0; !done; ++line) {
        const std::string text = fmt::format("X-Line-{}: 1\r\n", line);
        for (auto& client : clients) client->send(text);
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
  fmt::print(
      "{}: inspect of a 2 KB prompt from 127.0.0.2, {} rounds a phase; {} connections a flood\n",
      transport.name(), kRounds, connections);
  for (const auto* phase : {&unloaded, &idle, &slow}) print(*phase, floorP95);
  fmt::print("  server VmRSS without a flood {:.1f} MiB, peak {:.1f} MiB\n", baseKiB / 1024,
             static_cast<double>(statusKiB(pid, "VmHWM")) / 1024);
  return Figures{idle.times.percentile(0.95) / floorP95, slow.times.percentile(0.95) / floorP95,
                 idle.kiBPerConnection, slow.kiBPerConnection, floorP95};
}

void summarise(const Transport& transport, std::size_t connections, const Figures& figures) {
  const double goal = transport.kiBPerConnectionGoal();
  fmt::print(
      "{}control plane flood of {} connections over {}: inspect p95 ratio {:.2f} idle, {:.2f} "
      "slow (goal <= {}: {}); {:.2f} KiB idle, {:.2f} KiB slow per connection (goal <= {}: {})\n",
      kSummaryPrefix, connections, transport.name(), figures.idleRatio, figures.slowRatio,
      kRatioGoal, goalState(std::max(figures.idleRatio, figures.slowRatio) <= kRatioGoal),
      figures.idleKiB, figures.slowKiB, goal,
      goalState(std::max(figures.idleKiB, figures.slowKiB) <= goal));
}

void run() {
  const std::size_t limit = raiseOpenFileLimit();
  const std::size_t connections =
      std::min(kWantedConnections, static_cast<std::size_t>(limit) - kSpareDescriptors);
  testing::TempDir dir;
  { std::ofstream(dir / "tokens") << kToken << " bench\n"; }
  ::chmod((dir / "tokens").c_str(), 0600);

  const Transport plain = Transport::plain();
  const Figures plainFigures = measure<TcpClient>(dir, plain, connections, {});

  const testing::TestAuthority authority;
  const auto files = authority.writeFiles(dir.path(), "server", authority.certify({"127.0.0.1"}));
  const Transport tls = Transport::tls(authority.certificate());
  const Figures tlsFigures = measure<TlsClient>(dir, tls, connections,
                                                {{"ML_CP_TLS_CERT_FILE", files.certificate},
                                                 {"ML_CP_TLS_KEY_FILE", files.key},
                                                 {"ML_CP_DATABASE", dir / "cp-tls.db"}});

  fmt::print("unloaded inspect p95 over HTTPS / over plain HTTP: {:.2f}\n",
             tlsFigures.unloadedP95 / plainFigures.unloadedP95);
  summarise(plain, connections, plainFigures);
  summarise(tls, connections, tlsFigures);
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
