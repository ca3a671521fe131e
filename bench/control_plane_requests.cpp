// The control plane's HTTP inspect path: time per 4 KB inspect with every detector on, against
// the same request answered by a handler that authenticates, decodes, records and encodes but
// detects nothing; then requests per second with 64 keep-alive clients on each. Both servers
// run in this process on loopback, with the same HTTP server, worker threads and storage.

#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "bench/support/report.h"
#include "bench/support/samples.h"
#include "common/json.h"
#include "common/log.h"
#include "control-plane/server/control_plane.h"
#include "control-plane/service/maintenance.h"
#include "protocol/endpoint_records.h"
#include "tests/support/temp_dir.h"

namespace ml::bench {
namespace {

constexpr std::string_view kToken = "bench-agent-token-0123456789";
constexpr std::size_t kThreads = 64;
constexpr int kWarmUp = 200;
constexpr int kRounds = 2000;
constexpr int kRequestsPerClient = 100;
constexpr double kP95GoalMicroseconds = 2000;
constexpr double kRatioGoal = 1.5;

// A realistic 4 KB prompt: prose and code with one address and one phone number to mask.
std::string prompt4k() {
  std::string text =
      "Please review this handler before I send it to jane.doe@example.com; she is on call at "
      "+44 20 7946 0958 this week.\n";
  const std::string filler =
      "```cpp\nfor (const auto& item : order.items()) {\n  total += item.price() * "
      "item.quantity();\n}\n```\nThe loop above runs for every order in the batch, and the "
      "batch can hold several thousand orders on a busy day. ";
  while (text.size() < 4096) text += filler;
  text.resize(4096);
  return text;
}

std::string inspectBody() {
  endpoint::InspectRequest request{prompt4k(), "com.anthropic.claudefordesktop", "", "bench-c1", "",
                                   "uihook"};
  return json::encode(request, json::Escaping::html);
}

// Everything the real inspect path does except detection, on the same server, its records
// written in batches by the same maintenance.
class NoDetectionServer {
 public:
  NoDetectionServer(const cp::Settings& settings, const cp::AgentTokens& tokens,
                    cp::Storage& storage, const Logger& logger)
      : pendingInspections_(storage, logger),
        server_(cp::serverOptionsOf(settings),
                {{"POST", std::string(endpoint::kInspectPath),
                  [this, &tokens](const cp::HttpRequest& request) {
                    const std::string& header = request.authorization;
                    const auto agent = tokens.agentFor(header.size() > 7 ? header.substr(7) : "");
                    auto body =
                        json::decode<endpoint::InspectRequest>(request.body, json::Framing::single);
                    if (!agent || !*agent || !body) return cp::HttpResponse{400, {}, {}, {}};
                    endpoint::InspectResponse verdict;
                    verdict.Action = "allow";
                    verdict.RiskLevel = "low";
                    pendingInspections_.add({cp::systemClock(),
                                             **agent,
                                             body->Provider,
                                             verdict.Action,
                                             {},
                                             body->Prompt.size(),
                                             0});
                    return cp::HttpResponse{200,
                                            std::string(cp::kJsonType),
                                            {},
                                            json::encode(verdict, json::Escaping::html)};
                  }}},
                logger),
        maintenance_(storage, pendingInspections_, settings.retention, logger, cp::systemClock) {
    if (auto bound = server_.bind("127.0.0.1", 0); !bound) {
      throw std::runtime_error(bound.error().text);
    }
    thread_ = std::thread([this] { server_.serve(); });
    maintenance_.start();
  }
  ~NoDetectionServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return server_.port(); }

 private:
  cp::InspectionWriter pendingInspections_;
  cp::HttpServer server_;
  cp::Maintenance maintenance_;
  std::thread thread_;
};

class Poster {
 public:
  // Like the daemon's libcurl, the client sends without Nagle's delay.
  explicit Poster(int port) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    // The daemon gives a request 10 s in all; the library's defaults (0.3 s to connect, 5 s to
    // read) fail first when 64 clients share two busy cores and a commit waits for the disk.
    client_.set_connection_timeout(std::chrono::seconds(10));
    client_.set_read_timeout(std::chrono::seconds(10));
  }

  // One inspect; throws unless the answer is the expected verdict.
  void inspect(const std::string& body, std::string_view expectedAction) {
    const auto answer = client_.Post(std::string(endpoint::kInspectPath),
                                     {{"Authorization", "Bearer " + std::string(kToken)}}, body,
                                     "application/json");
    if (!answer || answer->status != 200 ||
        answer->body.find(fmt::format(R"("action":"{}")", expectedAction)) == std::string::npos) {
      throw std::runtime_error(answer ? "unexpected inspect answer: " + answer->body
                                      : "inspect failed: " + httplib::to_string(answer.error()));
    }
  }

 private:
  httplib::Client client_;
};

double requestsPerSecond(int port, const std::string& body, std::string_view action) {
  std::mutex failureMutex;
  std::string failure;
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kThreads; ++i) {
    clients.emplace_back([&] {
      try {
        Poster poster(port);
        for (int r = 0; r < kRequestsPerClient; ++r) poster.inspect(body, action);
      } catch (const std::exception& error) {
        std::lock_guard lock(failureMutex);
        failure = error.what();
      }
    });
  }
  for (auto& client : clients) client.join();
  if (!failure.empty()) throw std::runtime_error("a client's inspect failed: " + failure);
  return static_cast<double>(kThreads * kRequestsPerClient) / (microsecondsSince(start) / 1e6);
}

void latency(const std::string& body, int fullPort, int barePort) {
  Poster full(fullPort);
  Poster bare(barePort);
  for (int i = 0; i < kWarmUp; ++i) {
    full.inspect(body, "mask");
    bare.inspect(body, "allow");
  }
  Samples fullTimes;
  Samples bareTimes;
  for (int i = 0; i < kRounds; ++i) {
    // Alternating which goes first keeps a slow moment of the machine from favouring one side.
    for (int side = 0; side < 2; ++side) {
      const bool fullNow = (side == 0) == (i % 2 == 0);
      const auto start = Clock::now();
      if (fullNow) {
        full.inspect(body, "mask");
        fullTimes.add(microsecondsSince(start));
      } else {
        bare.inspect(body, "allow");
        bareTimes.add(microsecondsSince(start));
      }
    }
  }
  const double fullP95 = fullTimes.percentile(0.95);
  const double ratio = fullP95 / bareTimes.percentile(0.95);
  fmt::print("inspect of a 4 KB prompt over keep-alive loopback HTTP, {} rounds:\n", kRounds);
  fmt::print("  every detector (mask): p50 {:7.1f} us  p95 {:7.1f} us  p99 {:7.1f} us\n",
             fullTimes.median(), fullP95, fullTimes.p99());
  fmt::print("  no detection (allow):  p50 {:7.1f} us  p95 {:7.1f} us  p99 {:7.1f} us\n",
             bareTimes.median(), bareTimes.percentile(0.95), bareTimes.p99());
  // The p95 of a loopback exchange on a shared machine is set by the moments it lost the
  // processor; the p50 ratio shows what detection itself adds.
  fmt::print(
      "{}control plane inspect 4 KB: p95 {:.0f} us (goal <= {:.0f}: {}), p95 ratio {:.2f} "
      "(goal <= {}: {}), p50 ratio {:.2f}\n",
      kSummaryPrefix, fullP95, kP95GoalMicroseconds, goalState(fullP95 <= kP95GoalMicroseconds),
      ratio, kRatioGoal, goalState(ratio <= kRatioGoal), fullTimes.median() / bareTimes.median());
}

void run() {
  testing::TempDir dir;
  { std::ofstream(dir / "tokens") << kToken << " bench\n"; }
  std::filesystem::permissions(
      dir / "tokens", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace);
  cp::Settings settings;
  settings.port = 0;
  settings.tokensFile = dir / "tokens";
  settings.database = dir / "cp.db";
  settings.threads = kThreads;
  DescriptorSink standardError(STDERR_FILENO);
  const Logger logger(standardError);
  auto plane = cp::ControlPlane::create(settings, logger);
  if (!plane) throw std::runtime_error(plane.error().text);
  if (auto bound = (*plane)->bind(); !bound) throw std::runtime_error(bound.error().text);
  // Stopped on every path, a failed round included.
  struct Serving {
    cp::ControlPlane& plane;
    std::thread thread{[this] { plane.serve(); }};
    ~Serving() {
      plane.stop();
      thread.join();
    }
  } serving{**plane};

  auto tokens = cp::AgentTokens::load(dir / "tokens");
  auto floorStorage = cp::Storage::open(dir / "floor.db");
  if (!tokens || !floorStorage) throw std::runtime_error("floor set-up failed");
  NoDetectionServer floor(settings, *tokens, **floorStorage, logger);

  const std::string body = inspectBody();
  latency(body, (*plane)->port(), floor.port());

  // 64 keep-alive clients on each server, which has 64 worker threads.
  const double fullRate = requestsPerSecond((*plane)->port(), body, "mask");
  const double bareRate = requestsPerSecond(floor.port(), body, "allow");
  fmt::print(
      "{}control plane throughput, {} keep-alive clients x {} inspects: {:.0f}/s with "
      "detection, {:.0f}/s without ({:.2f} of it)\n",
      kSummaryPrefix, kThreads, kRequestsPerClient, fullRate, bareRate, fullRate / bareRate);
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
