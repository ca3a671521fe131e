#include "agent/companion/settings.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/companion/log_lines.h"

namespace ml::companion {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

Settings settingsFor(const platform::Environment& environment,
                     std::vector<std::string> arguments = {"companion"}) {
  return makeSettings(environment, "/Users/ada", arguments);
}

TEST(SocketPath, TheVariableIsTakenVerbatimWhenPresentEvenEmpty) {
  EXPECT_EQ(settingsFor({{"ML_AGENT_SOCKET", "/tmp/x.sock"}}).SOCKET_PATH, "/tmp/x.sock");
  EXPECT_EQ(settingsFor({{"ML_AGENT_SOCKET", " /tmp/x.sock "}}).SOCKET_PATH, " /tmp/x.sock ");
  EXPECT_EQ(settingsFor({{"ML_AGENT_SOCKET", ""}}).SOCKET_PATH, "");
}

TEST(SocketPath, WithoutTheVariableTheDefaultIsAppendedToTheHomeDirectoryAsItIs) {
  EXPECT_EQ(settingsFor({{"HOME", "/elsewhere"}}).SOCKET_PATH,
            "/Users/ada/.marrowlinden/agent.sock");
  const std::vector<std::string> arguments{"companion"};
  EXPECT_EQ(makeSettings({}, "/Users/ada/", arguments).SOCKET_PATH,
            "/Users/ada//.marrowlinden/agent.sock");
  EXPECT_EQ(makeSettings({}, "", arguments).SOCKET_PATH, "/.marrowlinden/agent.sock");
}

Settings settingsWith(const platform::Environment& environment,
                      const Result<std::optional<MachineConfig>>& machine) {
  const std::vector<std::string> arguments{"companion"};
  return makeSettings(environment, "/Users/ada", arguments, machine);
}

Result<std::optional<MachineConfig>> machineFile(std::string socketPath,
                                                 bool movedPathIgnored = false) {
  return std::optional<MachineConfig>(MachineConfig{
      "/Library/M/config.json", FileConfig{"", "", std::move(socketPath), ""}, movedPathIgnored});
}

TEST(SocketPath, AMachineFileDecidesItWhateverTheVariableSays) {
  const platform::Environment redirected{{"ML_AGENT_SOCKET", "/tmp/mine.sock"}};
  const auto fromMachine = settingsWith(redirected, machineFile("~/run/agent.sock"));
  EXPECT_EQ(fromMachine.SOCKET_PATH, "/Users/ada/run/agent.sock");
  EXPECT_THAT(fromMachine.socketSourceLines,
              ElementsAre(fmt::format(message::kSocketFromMachineFile, "/Library/M/config.json"),
                          fmt::format(message::kSocketVariableIgnored, "/Library/M/config.json")));

  const auto byDefault = settingsWith({}, machineFile("", true));
  EXPECT_EQ(byDefault.SOCKET_PATH, "/Users/ada/.marrowlinden/agent.sock");
  EXPECT_THAT(
      byDefault.socketSourceLines,
      ElementsAre(fmt::format(message::kMovedMachineConfigIgnored, "/Library/M/config.json"),
                  std::string(message::kSocketByDefault)));

  EXPECT_THAT(settingsWith(redirected, std::optional<MachineConfig>{}).socketSourceLines, IsEmpty())
      << "without a machine file the banner's socket line says it all";
}

// A broken machine file keeps the daemon from starting; the companion still must not take the
// user's socket, or a daemon of the user's could answer for the fleet's.
TEST(SocketPath, AMachineFileThatCannotBeUsedStillKeepsTheVariableOut) {
  const Error broken{ErrorKind::malformed, "machine configuration /M is malformed: x"};
  const auto settings = settingsWith({{"ML_AGENT_SOCKET", "/tmp/mine.sock"}}, broken);
  EXPECT_EQ(settings.SOCKET_PATH, "/Users/ada/.marrowlinden/agent.sock");
  EXPECT_THAT(settings.socketSourceLines,
              ElementsAre(fmt::format(message::kMachineConfigUnusable, broken.text)));
}

struct ObserveOnlyCase {
  std::vector<std::string> arguments;
  bool observeOnly;
};

class ObserveOnly : public ::testing::TestWithParam<ObserveOnlyCase> {};

TEST_P(ObserveOnly, OnlyTheExactOptionAnywhereTurnsItOn) {
  EXPECT_EQ(settingsFor({}, GetParam().arguments).OBSERVE_ONLY, GetParam().observeOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ObserveOnly,
    ::testing::Values(ObserveOnlyCase{{"companion"}, false},
                      ObserveOnlyCase{{"companion", "--observe-only"}, true},
                      ObserveOnlyCase{{"companion", "x", "--observe-only", "y"}, true},
                      ObserveOnlyCase{{"companion", "--observe-only=yes"}, false},
                      ObserveOnlyCase{{"companion", "-observe-only"}, false},
                      ObserveOnlyCase{{"companion", "--Observe-Only"}, false},
                      ObserveOnlyCase{{"companion", " --observe-only"}, false}));

TEST(Settings, TargetsAndTunablesStartAtTheirFixedValues) {
  const Settings settings = settingsFor({});
  EXPECT_THAT(settings.TARGET_BUNDLE_IDS,
              UnorderedElementsAre(Pair("com.openai.codex", "ChatGPT.app (Codex)"),
                                   Pair("com.anthropic.claudefordesktop", "Claude.app")));
  EXPECT_FALSE(settings.TARGET_BUNDLE_IDS.contains("com.anthropic.ClaudeForDesktop"));
  EXPECT_EQ(settings.selectorBreakageBlockThreshold.count(), 30.0);
  EXPECT_EQ(settings.staleWarningThreshold.count(), 10.0);
}

TEST(Constants, TheMaskHoldsLeftMouseDownAndKeyDownAndTheMarkerIsSet) {
  EXPECT_EQ(eventMask, 1026u);
  EXPECT_NE(BYPASS_MAGIC, 0);
}

}  // namespace
}  // namespace ml::companion
