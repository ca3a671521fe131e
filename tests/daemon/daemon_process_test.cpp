// The daemon program as its users run it: a real process with its own environment, home
// directory and signals, talking to a scripted control plane over loopback HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "agent/daemon/config.h"
#include "agent/daemon/log_lines.h"
#include "common/version.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_client.h"

namespace ml {
namespace {

using ::testing::AllOf;
using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::ContainsRegex;
using testing::FakeControlPlane;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using testing::RawTcpServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TempDir;
using testing::UnixClient;

const std::string kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class DaemonProcessTest : public ::testing::Test {
 protected:
  DaemonProcessTest() {
    options_.environment = {{"HOME", home_.path()}, {"PATH", "/usr/bin:/bin"}};
    options_.workingDirectory = home_.path();
    options_.standardErrorFile = home_ / "stderr.log";
  }

  std::unique_ptr<ChildProcess> start() {
    return std::make_unique<ChildProcess>(DAEMON_BINARY, options_);
  }

  // Starts the daemon and waits until it listens.
  std::unique_ptr<ChildProcess> startServing() {
    auto daemon = start();
    EXPECT_TRUE(daemon->waitForOutput("[ipc] listening on ")) << daemon->standardError();
    return daemon;
  }

  std::string defaultSocket() const { return home_ / ".marrowlinden/agent.sock"; }

  TempDir home_;
  ChildOptions options_;
};

TEST_F(DaemonProcessTest, WithoutATokenItSaysWhereToPutOneAndExits1) {
  auto daemon = start();
  EXPECT_EQ(daemon->waitForExit(), 1);
  const auto lines = linesOf(daemon->standardError());
  ASSERT_EQ(lines.size(), 1u) << daemon->standardError();
  const std::string expected = std::string(agentd::message::kStartupFailed) +
                               agentd::noTokenMessage(home_ / ".marrowlinden/config.json");
  ASSERT_GT(lines[0].size(), expected.size());
  const std::size_t stampLength = lines[0].size() - expected.size();
  EXPECT_TRUE(std::regex_match(lines[0].substr(0, stampLength), std::regex(kStamp))) << lines[0];
  EXPECT_EQ(lines[0].substr(stampLength), expected);
  EXPECT_FALSE(std::filesystem::exists(home_ / ".marrowlinden"));
}

TEST_F(DaemonProcessTest, WithoutHomeTheConfigurationIsLookedForUnderTheWorkingDirectory) {
  options_.environment.erase("HOME");
  std::filesystem::create_directories(home_ / ".marrowlinden");
  std::ofstream(home_ / ".marrowlinden/config.json") << R"({"Token":"from-file"})";
  auto daemon = startServing();
  EXPECT_THAT(
      daemon->standardError(),
      HasSubstr(std::string(agentd::message::kStartupBackend) + "http://127.0.0.1:4001" +
                std::string(agentd::message::kStartupSocket) + ".marrowlinden/agent.sock\n"));
  EXPECT_TRUE(std::filesystem::exists(defaultSocket()));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
}

TEST_F(DaemonProcessTest, ServesUntilSigtermThenRemovesItsSocketAndExits0) {
  FakeControlPlane plane([](const RecordedRequest&) {
    return ScriptedAnswer{200, R"({"action":"allow"})"};
  });
  options_.environment["ML_AGENT_TOKEN"] = "secret-token";
  options_.environment["ML_BACKEND_URL"] = plane.baseURL();
  auto daemon = startServing();

  UnixClient client(defaultSocket());
  client.send(
      R"({"op":"inspect","app":"com.anthropic.claudefordesktop","conversationId":"C1","text":"hi"})"
      "\n");
  EXPECT_THAT(client.readLine(), Optional(std::string(R"({"action":"allow"})"
                                                      "\n")));
  EXPECT_EQ(plane.requests().at(0).authorization, "Bearer secret-token");

  struct stat status {};
  ASSERT_EQ(::stat(defaultSocket().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(defaultSocket()));
  const std::string log = daemon->standardError();
  EXPECT_THAT(log, Not(HasSubstr("secret-token")));
  const auto lines = linesOf(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(kStamp +
                                            R"(\[startup\] backend=http://127\.0\.0\.1:[0-9]+ )"
                                            R"(socket=)" +
                                            home_.path() + R"(/\.marrowlinden/agent\.sock)")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(kStamp + R"(\[ipc\] listening on .*agent\.sock)")))
      << lines[1];
}

// The companion's health is relayed as it comes, authenticated as every agent call is, with the
// daemon's own view added: how long ago it heard the report, and its version.
TEST_F(DaemonProcessTest, RelaysTheCompanionsHealthToTheControlPlane) {
  FakeControlPlane plane(testing::answerWith(204, ""));
  options_.environment["ML_AGENT_TOKEN"] = "secret-token";
  options_.environment["ML_BACKEND_URL"] = plane.baseURL();
  auto daemon = startServing();

  UnixClient client(defaultSocket());
  client.send(R"({"op":"health","tap":"enabled","missing":"listen","secureInput":"on",)"
              R"("version":"1.4.0"})"
              "\n");
  EXPECT_THAT(client.readLine(), Optional(std::string("{}\n")));
  const auto posted = plane.awaitRequests(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].path, "/endpoint/health");
  EXPECT_EQ(posted[0].authorization, "Bearer secret-token");
  EXPECT_EQ(posted[0].contentType, "application/json");
  EXPECT_EQ(posted[0].body,
            R"({"tap":"enabled","missingPermissions":["listen"],"secureInput":"on",)"
            R"("companionVersion":"1.4.0","companionSilentSeconds":"0","daemonVersion":")" +
                std::string(agentVersion()) + R"("})");
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
}

TEST_F(DaemonProcessTest, ASecondSignalDuringShutdownIsAbsorbed) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  auto daemon = startServing();
  daemon->signal(SIGINT);
  daemon->signal(SIGINT);
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(defaultSocket()));
}

TEST_F(DaemonProcessTest, SignalsUntilTheVeryExitAreAbsorbed) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  auto daemon = startServing();
  daemon->signal(SIGINT);
  for (int attempt = 0; attempt < 100'000 && !daemon->exitStatusIfEnded(); ++attempt) {
    daemon->signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_EQ(daemon->waitForExit(), 0);
}

TEST_F(DaemonProcessTest, ShutdownCancelsControlPlaneRequestsInFlight) {
  FakeControlPlane plane([](const RecordedRequest&) {
    return ScriptedAnswer{200, R"({"action":"allow"})", "application/json",
                          std::chrono::milliseconds(8000)};
  });
  options_.environment["ML_AGENT_TOKEN"] = "t";
  options_.environment["ML_BACKEND_URL"] = plane.baseURL();
  options_.environment["ML_AGENT_SOCKET"] = home_ / "s.sock";
  auto daemon = startServing();
  UnixClient client(home_ / "s.sock");
  client.send(R"({"op":"inspect","text":"slow"})"
              "\n");
  while (plane.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
  // The client is never left hanging: it has its fail-closed verdict or sees the connection end.
  const auto reply = client.readLine();
  if (reply) {
    EXPECT_THAT(*reply, HasSubstr(R"("action":"block")"));
  }
  EXPECT_FALSE(std::filesystem::exists(home_ / "s.sock"));
}

TEST_F(DaemonProcessTest, SigtermWithAHundredRequestsInFlightLeavesNoClientHanging) {
  std::atomic<int> received{0};
  RawTcpServer plane([&](int connection, const std::atomic<bool>& stopping) {
    RawTcpServer::readRequest(connection);
    ++received;
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  options_.environment["ML_AGENT_TOKEN"] = "t";
  options_.environment["ML_BACKEND_URL"] = plane.baseURL();
  auto daemon = startServing();

  constexpr int kClients = 100;
  std::vector<std::unique_ptr<UnixClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<UnixClient>(defaultSocket()));
    clients.back()->send(R"({"op":"inspect","text":"held"})"
                         "\n");
  }
  while (received < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(defaultSocket()));
  for (auto& client : clients) {
    const auto reply = client->readLine();
    EXPECT_FALSE(client->timedOut());
    if (reply) {
      EXPECT_THAT(*reply, HasSubstr(R"("action":"block")"));
    }
  }
}

TEST_F(DaemonProcessTest, ASecondDaemonOnTheSameSocketRefusesToStart) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  auto first = startServing();
  options_.standardErrorFile = home_ / "second.log";
  auto second = start();
  EXPECT_EQ(second->waitForExit(), 1);
  const auto lines = linesOf(second->standardError());
  ASSERT_EQ(lines.size(), 2u) << second->standardError();
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(kStamp + R"(\[startup\] another daemon is serving )" + defaultSocket())))
      << lines[1];

  UnixClient client(defaultSocket());
  client.send("{}\n");
  EXPECT_THAT(client.readLine(), Optional(HasSubstr("unknown op")));
  first->signal(SIGTERM);
  EXPECT_EQ(first->waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(defaultSocket()));
}

TEST_F(DaemonProcessTest, ADaemonThatWasKilledLeavesNoClaimOnItsSocket) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  auto killed = startServing();
  killed->signal(SIGKILL);
  ASSERT_EQ(killed->waitForExit(), -1);
  ASSERT_TRUE(std::filesystem::exists(defaultSocket())) << "left behind, with its lock file";

  options_.standardErrorFile = home_ / "next.log";
  auto next = startServing();
  UnixClient client(defaultSocket());
  client.send("{}\n");
  EXPECT_THAT(client.readLine(), Optional(HasSubstr("unknown op")));
  next->signal(SIGTERM);
  EXPECT_EQ(next->waitForExit(), 0);
}

struct StartupFailure {
  std::string label;
  std::function<std::string(const TempDir&)> socketPath;
  std::string error;  // a regular expression for the text after kStartupFailed
};

void PrintTo(const StartupFailure& c, std::ostream* os) {
  *os << c.label;
}

class StartupFails : public DaemonProcessTest,
                     public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFails, WithOneLineAndStatus1) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  options_.environment["ML_AGENT_SOCKET"] = GetParam().socketPath(home_);
  auto daemon = start();
  EXPECT_EQ(daemon->waitForExit(), 1);
  const auto lines = linesOf(daemon->standardError());
  ASSERT_EQ(lines.size(), 2u) << daemon->standardError();
  EXPECT_THAT(lines[0], HasSubstr(agentd::message::kStartupBackend));
  const std::string failed(agentd::message::kStartupFailed);
  const std::size_t at = lines[1].find(failed);
  ASSERT_NE(at, std::string::npos) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[1].substr(0, at), std::regex(kStamp))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[1].substr(at + failed.size()), std::regex(GetParam().error)))
      << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    SocketPaths, StartupFails,
    ::testing::Values(StartupFailure{"occupiedByANonEmptyDirectory",
                                     [](const TempDir& dir) {
                                       std::filesystem::create_directories(dir / "sock/inside");
                                       return dir / "sock";
                                     },
                                     "listen unix .*/sock: bind: Address already in use"},
                      StartupFailure{"longerThanASocketAddressHolds",
                                     [](const TempDir& dir) {
                                       return dir / std::string(sizeof(sockaddr_un::sun_path), 'x');
                                     },
                                     "listen unix .*: bind: File name too long"},
                      StartupFailure{"directoryCannotBeCreated",
                                     [](const TempDir& dir) {
                                       std::ofstream(dir / "plain") << "";
                                       return dir / "plain/agent.sock";
                                     },
                                     "mkdir .*/plain: Not a directory"}),
    [](const auto& info) { return info.param.label; });

// The descriptors the process holds open.
std::size_t openDescriptors(pid_t pid) {
  std::size_t count = 0;
  std::error_code ignored;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", ignored);
       entry != std::filesystem::directory_iterator(); entry.increment(ignored)) {
    ++count;
  }
  return count;
}

// How a client leaves the daemon with replies it will never read.
struct Departure {
  std::string label;
  std::function<void(UnixClient&)> act;
};

TEST_F(DaemonProcessTest, AConnectionEndsWithItsClientWhateverIsStillBuffered) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  auto daemon = startServing();
  const std::size_t baseline = openDescriptors(daemon->pid());

  // More replies than a socket buffers, so that the daemon is still writing when the client
  // goes, whichever of them is faster.
  std::string invalidLines, unknownOps;
  for (int i = 0; i < 20000; ++i) {
    invalidLines += "{\n";
    unknownOps += "{}\n";
  }
  const std::vector<Departure> departures{
      {"closesAfterInvalidLines", [&](UnixClient& c) { c.send(invalidLines); }},
      {"closesAfterRequests", [&](UnixClient& c) { c.send(unknownOps); }},
      {"closesAfterAnUnendedLine", [](UnixClient& c) { c.send("{"); }},
      {"stopsReadingButStaysConnected",
       [&](UnixClient& c) {
         c.shutdownRead();
         c.send(invalidLines);
       }},
  };
  constexpr int kClientsEach = 5;
  std::vector<std::unique_ptr<UnixClient>> stayingConnected;
  for (const auto& departure : departures) {
    for (int i = 0; i < kClientsEach; ++i) {
      auto client = std::make_unique<UnixClient>(defaultSocket());
      departure.act(*client);
      if (departure.label == "stopsReadingButStaysConnected") {
        stayingConnected.push_back(std::move(client));
      }
    }
  }

  const auto writeErrors = [&] {
    const auto lines = linesOf(daemon->standardError());
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(std::string(agentd::message::kWriteError) + "Broken pipe") !=
             std::string::npos;
    });
  };
  const long expectedErrors = static_cast<long>(departures.size()) * kClientsEach;
  for (int attempt = 0; attempt < 2000 && writeErrors() < expectedErrors; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(writeErrors(), expectedErrors) << daemon->standardError();
  std::size_t open = openDescriptors(daemon->pid());
  for (int attempt = 0; attempt < 2000 && open != baseline; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    open = openDescriptors(daemon->pid());
  }
  EXPECT_EQ(open, baseline);

  UnixClient client(defaultSocket());
  client.send("{}\n");
  EXPECT_THAT(client.readLine(), Optional(std::string(R"({"error":"unknown op: "})"
                                                      "\n")));
}

TEST_F(DaemonProcessTest, RaisesItsOpenFileLimitToTheHardLimit) {
  options_.environment["ML_AGENT_TOKEN"] = "t";
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 64;
  options_.openFilesLimit = limit;
  auto daemon = startServing();
  std::ifstream limits("/proc/" + std::to_string(daemon->pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_NE(soft, "64");
}

TEST_F(DaemonProcessTest, RunningOutOfDescriptorsBacksOffAndRecovers) {
#ifdef ML_WITH_SANITIZERS
  // The sanitizers' runtime opens files of its own (to check a pointer, to print a report);
  // with no descriptor left it reports an error that is its own, not the daemon's.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  options_.environment["ML_AGENT_TOKEN"] = "t";
  options_.openFilesLimit = rlimit{24, 24};
  auto daemon = startServing();
  {
    // More clients than descriptors: the rest wait in the listen queue while accepting fails.
    std::vector<std::unique_ptr<UnixClient>> clients;
    for (int i = 0; i < 30; ++i) clients.push_back(std::make_unique<UnixClient>(defaultSocket()));
    ASSERT_TRUE(
        daemon->waitForOutput(std::string(agentd::message::kAcceptError) + "Too many open files"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Spinning would have written a line per retry; backing off writes one per step.
  const std::string log = daemon->standardError();
  std::size_t failures = 0;
  for (std::size_t at = log.find("accept error"); at != std::string::npos;
       at = log.find("accept error", at + 1)) {
    ++failures;
  }
  EXPECT_LT(failures, 50u);

  UnixClient client(defaultSocket());
  client.send(R"({"op":"nope"})"
              "\n");
  EXPECT_THAT(client.readLine(), Optional(std::string(R"({"error":"unknown op: nope"})"
                                                      "\n")));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
}

}  // namespace
}  // namespace ml
