#include "agent/companion/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/companion/log_lines.h"
#include "agent/companion/platform/sim/desktop.h"
#include "agent/companion/testing/captured_lines.h"

namespace ml::companion {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::logged;

const std::string kLiveMode = logged(message::kModeLive);
const std::string kSocketLine =
    logged(std::string(message::kSocket) + "/Users/sim/.marrowlinden/agent.sock");
const auto kTargetsLine =
    AnyOf(logged(std::string(message::kTargets) + "ChatGPT.app (Codex), Claude.app"),
          logged(std::string(message::kTargets) + "Claude.app, ChatGPT.app (Codex)"));
const std::string kTapActive = logged(message::kTapActive);
const std::string kTapFailed(message::kTapCreateFailed);

// No machine file: nothing is at its place.
const MachineFilePlace kNoMachineFile{"/nonexistent/marrowlinden/config.json", 0};

class Startup : public ::testing::Test {
 protected:
  // The exit status: `main`'s result, or the status the process ended with.
  int run(std::vector<std::string> arguments = {"companion"}) {
    try {
      return runCompanion(desk.platform(), arguments, log, kNoMachineFile);
    } catch (const sim::ProcessExit& exit) {
      return exit.status;
    }
  }
  std::ptrdiff_t position(std::string_view line) {
    const auto trace = desk.trace.lines();
    return std::find(trace.begin(), trace.end(), line) - trace.begin();
  }

  sim::Desktop desk;
  testing::CapturedLines log;
};

TEST_F(Startup, ABannerThenTheTapThenDiscoveryThenTheRunLoop) {
  EXPECT_EQ(run(), 0) << "the simulated run loop returns when the desktop is quiet";
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine, kTapActive));
  EXPECT_EQ(kTapFailed, message::kTapCreateFailed);
  const auto trace = desk.trace.lines();
  EXPECT_EQ(trace.front(), "environment");
  EXPECT_LT(position("trust check"), position("create tap at 1 placement 0 options 0 mask 1026"));
  EXPECT_LT(position("create tap at 1 placement 0 options 0 mask 1026"),
            position("create queue com.marrowlinden.companion.discovery"));
  EXPECT_LT(position("start timer on com.marrowlinden.companion.discovery every 1s, leeway 0s"),
            position("create run-loop source"));
  EXPECT_LT(position("add run-loop source"), position("enable tap"));
  EXPECT_LT(position("enable tap"), position("run run loop"));
  EXPECT_EQ(desk.trace.count("trust check with prompt"), 0u);
  EXPECT_LT(position("request notification authorization"),
            position("create tap at 1 placement 0 options 0 mask 1026"))
      << "the user's consent to notifications is asked for once, at start-up";
  EXPECT_EQ(desk.trace.count("request notification authorization"), 1u);
  EXPECT_TRUE(desk.input.tapEnabled());
}

TEST_F(Startup, ObserveOnlyAndTheSocketFromTheEnvironmentShowInTheBanner) {
  desk.session.setEnvironment({{"ML_AGENT_SOCKET", ""}});
  EXPECT_EQ(run({"companion", "--verbose", "--observe-only"}), 0);
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], logged(message::kModeObserveOnly));
  EXPECT_EQ(lines[1], logged(message::kSocket));
  EXPECT_EQ(desk.trace.count("request notification authorization"), 0u)
      << "observe-only mode shows no notification, so it asks for none";
}

// A blind tap would see clicks and never a Return: it is treated as no tap at all.
class WithoutListening : public Startup,
                         public ::testing::WithParamInterface<sim::Input::Listening> {};

TEST_P(WithoutListening, TheBannerThenTheFailureAndExitOneAfterAskingForIt) {
  desk.input.setInputMonitoring(GetParam());
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine, kTapFailed));
  EXPECT_THAT(desk.transcript.lines(), ElementsAre("[desktop] permission requested listen"));
  EXPECT_EQ(desk.trace.count("create tap at 1 placement 0 options 0 mask 1026"), 0u);
  EXPECT_EQ(desk.trace.count("create queue com.marrowlinden.companion.discovery"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Permissions, WithoutListening,
                         ::testing::Values(sim::Input::Listening::refused,
                                           sim::Input::Listening::blind));

TEST_F(Startup, WithoutThePostPermissionItAsksSaysWhereAndRuns) {
  desk.input.setPostEvents(false);
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine,
                                       logged(message::kPostEventsRefused), kTapActive));
  EXPECT_THAT(desk.transcript.lines(), ElementsAre("[desktop] permission requested post"));
}

TEST_F(Startup, WithEveryPermissionNothingIsAskedFor) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(desk.trace.count("request listen access"), 0u);
  EXPECT_EQ(desk.trace.count("request post access"), 0u);
  EXPECT_LT(position("preflight listen access"),
            position("create tap at 1 placement 0 options 0 mask 1026"));
  EXPECT_THAT(desk.transcript.lines(), IsEmpty());
}

struct OnboardingCase {
  const char* what;
  int button;
  std::vector<std::string> opened;
};

class Onboarding : public Startup, public ::testing::WithParamInterface<OnboardingCase> {};

TEST_P(Onboarding, ExplainsOffersTheSettingsAndExitsZero) {
  desk.ui.setTrusted(false);
  desk.session.pressAlertButton(GetParam().button);
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(log.lines(), IsEmpty()) << "no banner";
  const auto alerts = desk.session.alertsShown();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Marrowlinden needs Accessibility access");
  EXPECT_EQ(alerts[0].informativeText,
            "Marrowlinden protects sensitive data before it's sent to ChatGPT Desktop or Claude "
            "Desktop — but only for those two apps, and only the Send action. It never reads "
            "anything outside them.\n\nTo do this, macOS requires the Accessibility permission. "
            "Click \"Open System Settings\" below, then enable Marrowlinden in the list, then "
            "relaunch this app.");
  EXPECT_EQ(alerts[0].style, platform::AlertStyle::informational);
  EXPECT_THAT(alerts[0].buttons, ElementsAre("Open System Settings", "Quit"));
  std::vector<std::string> opened;
  for (const auto& line : desk.trace.lines()) {
    if (line.starts_with("open URL ")) opened.push_back(line.substr(9));
  }
  EXPECT_EQ(opened, GetParam().opened);
  EXPECT_THAT(desk.trace.lines(),
              ::testing::IsSupersetOf({"trust check", "trust check with prompt",
                                       "activation policy 1", "activate ignoring other apps"}));
  EXPECT_LT(position("trust check with prompt"), position("activation policy 1"));
  EXPECT_LT(position("activate ignoring other apps"),
            position("run alert \"Marrowlinden needs Accessibility access\""));
  EXPECT_EQ(desk.trace.count("create tap at 1 placement 0 options 0 mask 1026"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Onboarding,
    ::testing::Values(
        OnboardingCase{
            "open_settings",
            0,
            {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}},
        OnboardingCase{"quit", 1, {}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ml::companion
