// Both programs as launchd starts them on a Mac: with --log-file naming a log under the user's
// home, which each opens itself, private to the user.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/companion/log.h"
#include "agent/companion/log_lines.h"
#include "agent/daemon/log_lines.h"
#include "tests/companion/companion_run.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ml {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::TempDir;

constexpr std::string_view kLogs = "Library/Logs/Marrowlinden";

std::string contentsOf(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class LogFileProcess : public ::testing::Test {
 protected:
  LogFileProcess() {
    options_.environment = {
        {"HOME", home_.path()}, {"ML_AGENT_TOKEN", "t"}, {"ML_AGENT_SOCKET", home_ / "agent.sock"}};
    options_.workingDirectory = home_.path();
    options_.standardOutputFile = home_ / "stdout";
    options_.standardErrorFile = home_ / "stderr";
  }

  std::string logOf(std::string_view program) const {
    return home_ / fmt::format("{}/{}.log", kLogs, program);
  }

  // Starts the daemon with its log under the home and waits until the log says it listens.
  std::unique_ptr<ChildProcess> startDaemon() {
    options_.arguments = {"--log-file", fmt::format("~/{}/daemon.log", kLogs)};
    auto daemon = std::make_unique<ChildProcess>(ML_DAEMON_PROGRAM, options_);
    for (int attempt = 0; attempt < 2000; ++attempt) {
      if (contentsOf(logOf("daemon")).find(agentd::message::kListening) != std::string::npos) break;
      if (daemon->exitStatusIfEnded()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return daemon;
  }

  TempDir home_;
  ChildOptions options_;
};

TEST_F(LogFileProcess, EachProgramWritesToItsOwnLogInPrivateFoldersItCreates) {
  auto daemon = startDaemon();
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
  EXPECT_THAT(contentsOf(logOf("daemon")),
              HasSubstr(std::string(agentd::message::kListening) + home_ / "agent.sock"));

  std::ofstream(home_ / "look.scenario")
      << companion::testing::kClaudeDesk << "run\nshow composer\n";
  options_.environment["ML_SIM_SCENARIO"] = home_ / "look.scenario";
  options_.arguments = {"--log-file", fmt::format("~/{}/companion.log", kLogs)};
  ChildProcess companion(ML_COMPANION_PROGRAM, options_);
  EXPECT_EQ(companion.waitForExit(), 0);
  EXPECT_THAT(
      contentsOf(logOf("companion")),
      HasSubstr(std::string(companion::kLogTag) + std::string(companion::message::kTapActive)));
  EXPECT_THAT(contentsOf(logOf("companion")), HasSubstr("[desktop] composer value"))
      << "the simulated desktop's transcript, on standard error, lands there too";

  for (const std::string_view folder :
       {std::string_view("Library"), std::string_view("Library/Logs"), kLogs}) {
    EXPECT_EQ(modeOf(home_ / std::string(folder)), 0700u) << folder;
  }
  EXPECT_EQ(modeOf(logOf("daemon")), 0600u);
  EXPECT_EQ(modeOf(logOf("companion")), 0600u);
  EXPECT_THAT(contentsOf(home_ / "stdout"), IsEmpty());
  EXPECT_THAT(contentsOf(home_ / "stderr"), IsEmpty());
}

TEST_F(LogFileProcess, AnEarlierLogIsAppendedToAndMadePrivate) {
  std::filesystem::create_directories(home_ / std::string(kLogs));
  std::ofstream(logOf("daemon")) << "an earlier run\n";
  ::chmod(logOf("daemon").c_str(), 0644);
  auto daemon = startDaemon();
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExit(), 0);
  EXPECT_THAT(contentsOf(logOf("daemon")), StartsWith("an earlier run\n"));
  EXPECT_THAT(contentsOf(logOf("daemon")), HasSubstr(agentd::message::kListening));
  EXPECT_EQ(modeOf(logOf("daemon")), 0600u);
}

// A log that cannot be opened must not stop the agent: a daemon that does not start blocks every
// send, and a companion that does not start lets every send through unchecked.
TEST_F(LogFileProcess, ALogThatCannotBeOpenedLeavesTheOutputWhereItWasAndTheProgramRuns) {
  std::filesystem::create_directories(home_ / "Library");
  std::ofstream(home_ / "Library/Logs") << "a file where the folder should be";
  options_.arguments = {"--log-file", fmt::format("~/{}/daemon.log", kLogs)};
  ChildProcess daemon(ML_DAEMON_PROGRAM, options_);
  ASSERT_TRUE(daemon.waitForOutput(std::string(agentd::message::kListening)))
      << daemon.standardError();
  EXPECT_THAT(daemon.standardError(),
              HasSubstr(fmt::format(agentd::message::kLogFileFailed,
                                    fmt::format("log file {}: mkdir {}: Not a directory",
                                                logOf("daemon"), home_ / "Library/Logs"))));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExit(), 0);

  options_.arguments = {"--log-file"};
  std::ofstream(home_ / "quiet.scenario") << companion::testing::kClaudeDesk;
  options_.environment["ML_SIM_SCENARIO"] = home_ / "quiet.scenario";
  ChildProcess companion(ML_COMPANION_PROGRAM, options_);
  EXPECT_EQ(companion.waitForExit(), 0);
  EXPECT_THAT(
      contentsOf(home_ / "stdout"),
      HasSubstr(std::string(companion::kLogTag) +
                fmt::format(companion::message::kLogFileFailed, "--log-file needs a path")));
  EXPECT_THAT(contentsOf(home_ / "stdout"), HasSubstr(companion::message::kTapActive));
}

}  // namespace
}  // namespace ml
