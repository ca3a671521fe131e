#include "agent/companion/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ml::companion {
namespace {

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
