// Both programs on a managed Mac as a user who would redirect them: a machine file at the fixed
// place, and ML_MANAGED_CONFIG, ML_AGENT_SOCKET, ML_AGENT_TOKEN and ML_BACKEND_URL pointing
// elsewhere. The programs are the test builds, whose fixed place is machine/config.json in their
// working directory.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/companion/log.h"
#include "agent/companion/log_lines.h"
#include "agent/daemon/log_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/temp_dir.h"

namespace ml {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::FakeControlPlane;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

constexpr std::string_view kMachineFile = "machine/config.json";

std::string companionLine(std::string_view message) {
  return std::string(companion::kLogTag) + std::string(message);
}

class MachineFileProcess : public ::testing::Test {
 protected:
  MachineFileProcess() {
    std::filesystem::create_directory(dir_ / "machine");
    const std::string usersOwn =
        write("mine.json", R"({"token":"user-token","socketPath":")" + userSocket_ +
                               R"(","backendUrl":"http://127.0.0.1:1"})");
    options_.environment = {{"HOME", dir_.path()},
                            {"ML_MANAGED_CONFIG", usersOwn},
                            {"ML_AGENT_SOCKET", userSocket_},
                            {"ML_AGENT_TOKEN", "user-token"},
                            {"ML_BACKEND_URL", "http://127.0.0.1:1"}};
    options_.workingDirectory = dir_.path();
  }

  std::string write(const std::string& name, const std::string& contents, mode_t mode = 0644) {
    const std::string path = dir_ / name;
    std::ofstream(path) << contents;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::unique_ptr<ChildProcess> startDaemon() {
    options_.standardErrorFile = dir_ / "daemon.log";
    return std::make_unique<ChildProcess>(ML_DAEMON_PROGRAM, options_);
  }

  TempDir dir_;
  const std::string userSocket_ = dir_ / "mine.sock";
  ChildOptions options_;
};

TEST_F(MachineFileProcess, BothProgramsMeetWhereItSaysAndTheDaemonUsesItsToken) {
  FakeControlPlane plane(testing::answerWith(200, R"({"action":"allow"})"));
  write(std::string(kMachineFile), R"({"token":"fleet-token","backendUrl":")" + plane.baseURL() +
                                       R"(","socketPath":"~/fleet/agent.sock"})");
  const std::string fleetSocket = dir_ / "fleet/agent.sock";

  auto daemon = startDaemon();
  ASSERT_TRUE(daemon->waitForOutput(std::string(agentd::message::kListening) + fleetSocket))
      << daemon->standardError();
  const std::string daemonLog = daemon->standardError();
  EXPECT_THAT(daemonLog,
              HasSubstr(fmt::format(agentd::message::kMovedMachineConfigIgnored, kMachineFile)));
  EXPECT_THAT(daemonLog,
              HasSubstr(fmt::format(agentd::message::kSocketFromMachineFile, kMachineFile)));
  EXPECT_THAT(daemonLog,
              HasSubstr(fmt::format(agentd::message::kSocketVariableIgnored, kMachineFile)));
  EXPECT_FALSE(std::filesystem::exists(userSocket_));

  ChildOptions companion = options_;
  write("send.scenario", R"(app claude "com.anthropic.claudefordesktop"
element window AXWindow in claude frame 0 0 1200 800
element composer AXTextArea in window frame 300 650 700 80
front claude
focus composer
run
type "hello"
key return
)");
  companion.environment["ML_SIM_SCENARIO"] = dir_ / "send.scenario";
  companion.standardOutputFile = dir_ / "companion.out";
  companion.standardErrorFile = dir_ / "companion.err";
  ChildProcess run(ML_COMPANION_PROGRAM, companion);
  EXPECT_EQ(run.waitForExit(), 0) << run.standardError();
  std::ifstream out(dir_ / "companion.out");
  const std::string companionLog{std::istreambuf_iterator<char>(out), {}};
  EXPECT_THAT(companionLog, HasSubstr(companionLine(companion::message::kSocket) + fleetSocket));
  EXPECT_THAT(companionLog, HasSubstr(companionLine(fmt::format(
                                companion::message::kMovedMachineConfigIgnored, kMachineFile))));
  EXPECT_THAT(companionLog, HasSubstr(companionLine(fmt::format(
                                companion::message::kSocketFromMachineFile, kMachineFile))));
  EXPECT_THAT(companionLog, HasSubstr(companionLine(fmt::format(
                                companion::message::kSocketVariableIgnored, kMachineFile))));
  EXPECT_THAT(run.standardError(), HasSubstr("com.anthropic.claudefordesktop sent \"hello\""))
      << "the send was allowed through the daemon on the fleet's socket";

  const auto asked = plane.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/endpoint/inspect");
  EXPECT_EQ(asked[0].authorization, "Bearer fleet-token");
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
}

// Each of these once held the daemon's start-up or was taken whatever it was; now the daemon
// stops at once, says why, and never listens, so the companion's sends stay blocked until an
// administrator mends the file.
TEST_F(MachineFileProcess, AMachineFileThatCannotBeTrustedStopsTheDaemonAtOnce) {
  const std::string machineFile = dir_ / std::string(kMachineFile);
  struct Case {
    std::string label;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"writable by its group", [&] { write(std::string(kMachineFile), "{}", 0664); },
       "writable by others than its owner (mode 0664)"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(machineFile.c_str(), 0644), 0); }, "not a regular file"},
      {"linked to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", machineFile); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(machineFile);
    c.make();
    auto daemon = startDaemon();
    EXPECT_EQ(daemon->waitForExit(), 1) << c.label;
    EXPECT_THAT(daemon->standardError(),
                HasSubstr(std::string(agentd::message::kStartupFailed) + "machine configuration " +
                          std::string(kMachineFile) + " cannot be read: " + c.reason))
        << c.label;
    EXPECT_THAT(daemon->standardError(), Not(HasSubstr(agentd::message::kListening))) << c.label;
  }
}

}  // namespace
}  // namespace ml
