// The companion's daemon client against the daemon program itself, which relays to a control
// plane scripted in this process.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/json.h"
#include "agent/companion/ipc_client.h"
#include "agent/companion/testing/captured_lines.h"

namespace ml::companion {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view codex = "com.openai.codex";
constexpr std::string_view token = "agent-token-1";
constexpr std::string_view blockedBecause = "Could not verify prompt safety — request blocked: ";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ml-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One request as the control plane received it.
struct Received {
  std::string path;
  std::string authorization;
  std::map<std::string, std::string> members;
};

// Answers inspect requests by their prompt; records every request.
class ControlPlane {
 public:
  struct Answer {
    int status;
    std::string body;
  };

  explicit ControlPlane(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    const auto record = [this](const httplib::Request& request) {
      Received received{request.path, request.get_header_value("Authorization"), {}};
      if (auto members = json::parseTextMembers(request.body, json::Framing::single)) {
        for (const auto& member : *members) {
          received.members[member.key] = member.text.value_or("");
        }
      }
      std::lock_guard lock(mutex_);
      received_.push_back(received);
      return received;
    };
    server_.Post("/endpoint/inspect", [this, record](const auto& request, auto& response) {
      const Answer& answer = answers_.at(record(request).members["prompt"]);
      response.status = answer.status;
      response.set_content(answer.body, "application/json");
    });
    server_.Post("/endpoint/alert", [record](const auto& request, auto& response) {
      record(request);
      response.set_content("{}", "application/json");
    });
    // One request per connection, so that stopping does not wait out an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    // Bound before the thread starts, so connections queue up until the server accepts them.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ControlPlane() { stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  const std::map<std::string, Answer> answers_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

bool connects(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The daemon program, with its log in a file.
class Daemon {
 public:
  Daemon(const TempDir& dir, const std::string& backendUrl)
      : socketPath_(dir.path() + "/run/agent.sock"), logPath_(dir.path() + "/daemon.log") {
    const std::vector<std::string> environment{
        "ML_AGENT_TOKEN=" + std::string(token), "ML_BACKEND_URL=" + backendUrl,
        "ML_AGENT_SOCKET=" + socketPath_, "HOME=" + dir.path()};
    std::vector<char*> envp;
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    char program[] = ML_DAEMON_PROGRAM;
    char* argv[] = {program, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = ::posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start the daemon");

    // Start-up takes as long as it takes; the bound only keeps a broken build from hanging.
    for (auto waited = 0ms; !connects(socketPath_); waited += 10ms) {
      if (waited > 20s || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        throw std::runtime_error("the daemon did not come up:\n" + log());
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& socketPath() const { return socketPath_; }
  std::string log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // SIGTERM, then the exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string socketPath_;
  std::string logPath_;
  pid_t pid_ = 0;
};

const std::map<std::string, ControlPlane::Answer> answers{
    {"fine", {200, R"({"action":"allow"})"}},
    {"mail a@b.c <now> & then",
     {200, R"({"action":"mask","maskedPrompt":"mail [EMAIL] <now> & then","mappingToken":"m-1",)"
           R"("riskLevel":"high","entities":["EMAIL"],"message":"contains an e-mail address"})"}},
    {"the launch codes", {200, R"({"action":"block","message":"secret material"})"}},
    {"server trouble", {500, R"({"error":"boom"})"}},
    {"garbled", {200, "not json"}},
};

class CompanionAndDaemon : public ::testing::Test {
 protected:
  IpcClient client() { return IpcClient(daemon.socketPath(), log); }

  TempDir dir;
  ControlPlane plane{answers};
  Daemon daemon{dir, plane.url()};
  testing::CapturedLines log;
};

TEST_F(CompanionAndDaemon, AnInspectionReachesTheControlPlaneAsTheCompanionAskedIt) {
  EXPECT_EQ(client().ipcInspect(codex, "5A1B2C3D-0000-4000-8000-000000000001", "fine"),
            (InspectResult{"allow", {}, {}}));
  const auto received = plane.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/endpoint/inspect");
  EXPECT_EQ(received[0].authorization, "Bearer " + std::string(token));
  EXPECT_EQ(received[0].members, (std::map<std::string, std::string>{
                                     {"prompt", "fine"},
                                     {"provider", std::string(codex)},
                                     {"conversationId", "5A1B2C3D-0000-4000-8000-000000000001"},
                                     {"channel", "uihook"}}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CompanionAndDaemon, EveryVerdictComesBackAndEveryFailureAsABlock) {
  struct Case {
    std::string text;
    InspectResult verdict;
  };
  const std::vector<Case> cases{
      {"mail a@b.c <now> & then",
       {"mask", "mail [EMAIL] <now> & then", "contains an e-mail address"}},
      {"the launch codes", {"block", {}, "secret material"}},
      {"server trouble", {"block", {}, std::string(blockedBecause) + "control plane returned 500"}},
      {"garbled", {"block", {}, std::string(blockedBecause) + "malformed control plane response"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(client().ipcInspect(codex, "C", c.text), c.verdict);
  }

  plane.stop();
  EXPECT_EQ(
      client().ipcInspect(codex, "C", "fine"),
      (InspectResult{"block", {}, std::string(blockedBecause) + "control plane unreachable"}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CompanionAndDaemon, AnAlertReachesTheDashboard) {
  client().ipcAlert(codex, "Composer unreadable for over 30s in com.openai.codex");
  // The companion does not wait for the relay, so neither can this test.
  for (auto waited = 0ms; plane.received().empty() && waited < 20s; waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
  const auto received = plane.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/endpoint/alert");
  EXPECT_EQ(received[0].members,
            (std::map<std::string, std::string>{
                {"app", std::string(codex)},
                {"message", "Composer unreadable for over 30s in com.openai.codex"}}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CompanionAndDaemon, OnceTheDaemonHasStoppedTheCompanionFailsClosed) {
  EXPECT_EQ(daemon.stop(), 0);
  EXPECT_EQ(client().ipcInspect(codex, "C", "fine"), std::nullopt);
  EXPECT_THAT(log.lines(),
              ElementsAre("[companion] ipc connect failed (daemon not running?) — failing closed"));
}

}  // namespace
}  // namespace ml::companion
