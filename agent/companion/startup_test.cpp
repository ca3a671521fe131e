#include "agent/companion/startup.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/companion/log_lines.h"
#include "agent/companion/platform/sim/desktop.h"
#include "agent/companion/testing/captured_lines.h"
#include "agent/companion/user_notice.h"

namespace ml::companion {
namespace {

using platform::Seconds;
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
const std::string kCreateTap = "create tap at 1 placement 0 options 0 mask 1026";

std::string tapWithout(std::string_view missing) {
  return logged(fmt::format(message::kTapWithoutPermissions, missing));
}

// No machine file: nothing is at its place.
const MachineFilePlace kNoMachineFile{"/nonexistent/marrowlinden/config.json", 0};

class Startup : public ::testing::Test {
 protected:
  // `main`'s result; `whileRunning` is what happens on the desktop while its run loop runs.
  int run(std::vector<std::string> arguments = {"companion"},
          std::function<void()> whileRunning = {}) {
    if (whileRunning) desk.loop.setRunLoopBody(std::move(whileRunning));
    return runCompanion(desk.platform(), arguments, log, kNoMachineFile);
  }
  int runWhile(std::function<void()> whileRunning) { return run({"companion"}, whileRunning); }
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
  const auto trace = desk.trace.lines();
  EXPECT_EQ(trace.front(), "environment");
  EXPECT_LT(position("trust check"), position(kCreateTap));
  EXPECT_LT(position(kCreateTap), position("create queue com.marrowlinden.companion.discovery"));
  EXPECT_LT(position("start timer on com.marrowlinden.companion.discovery every 1s, leeway 0s"),
            position("create run-loop source"));
  EXPECT_LT(position("add run-loop source"), position("enable tap"));
  EXPECT_LT(position("enable tap"), position("run run loop"));
  EXPECT_EQ(desk.trace.count("trust check with prompt"), 0u);
  EXPECT_LT(position("request notification authorization"), position(kCreateTap))
      << "the user's consent to notifications is asked for once, at start-up";
  EXPECT_EQ(desk.trace.count("request notification authorization"), 1u);
  EXPECT_LT(position("enable tap"),
            position("start timer on com.marrowlinden.companion.upkeep every 1s, leeway 0.1s"));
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

TEST_F(Startup, WithEveryPermissionNothingIsAskedFor) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(desk.trace.count("request listen access"), 0u);
  EXPECT_EQ(desk.trace.count("request post access"), 0u);
  EXPECT_LT(position("preflight listen access"), position(kCreateTap));
  EXPECT_THAT(desk.transcript.lines(), IsEmpty());
}

// An active tap does not need the listen permission: without it the tap is made all the same,
// and "tap active" gives way to what is missing. A tap that the system makes blind to keys
// anyway cannot be told apart from inside, which is why the health report names the permission.
class WithoutListening : public Startup,
                         public ::testing::WithParamInterface<sim::Input::Listening> {};

TEST_P(WithoutListening, TheTapIsMadeAnywayAndWhatIsMissingIsSaidOnce) {
  desk.input.setInputMonitoring(GetParam());
  EXPECT_EQ(runWhile([&] { desk.loop.advance(Seconds{3}); }), 0);
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine,
                                       logged(message::kListenMissing), tapWithout("listen")));
  EXPECT_THAT(
      desk.transcript.lines(),
      ElementsAre("[desktop] permission requested listen",
                  testing::notified(notice::listenMissing().title, notice::listenMissing().body)));
  EXPECT_EQ(desk.trace.count(kCreateTap), 1u);
  EXPECT_TRUE(desk.input.tapEnabled());
}

INSTANTIATE_TEST_SUITE_P(Permissions, WithoutListening,
                         ::testing::Values(sim::Input::Listening::missing,
                                           sim::Input::Listening::blind));

TEST_F(Startup, ATapThatCannotBeMadeIsTriedEverySecondUntilItCanBe) {
  desk.input.setInputMonitoring(sim::Input::Listening::refused);
  EXPECT_EQ(runWhile([&] {
              desk.loop.advance(Seconds{3});
              EXPECT_FALSE(desk.input.tapEnabled());
              EXPECT_EQ(desk.trace.count("create queue com.marrowlinden.companion.discovery"), 0u);
              desk.input.setInputMonitoring(sim::Input::Listening::granted);
              desk.loop.advance(Seconds{1});
            }),
            0);
  EXPECT_THAT(log.lines(),
              ElementsAre(kLiveMode, kSocketLine, kTargetsLine, logged(message::kListenMissing),
                          logged(message::kTapWaiting), kTapActive));
  EXPECT_EQ(desk.trace.count(kCreateTap), 6u)
      << "at start, on the ticks at 0 to 3 s, and at 4 s, when it is made";
  EXPECT_TRUE(desk.input.tapEnabled());
  EXPECT_EQ(desk.trace.count("request listen access"), 1u) << "asked for once";
}

TEST_F(Startup, WithoutThePostPermissionItAsksSaysWhereAndRuns) {
  desk.input.setPostEvents(false);
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine,
                                       logged(message::kPostEventsRefused), tapWithout("post")));
  EXPECT_THAT(desk.transcript.lines(), ElementsAre("[desktop] permission requested post",
                                                   testing::notified(notice::postMissing().title,
                                                                     notice::postMissing().body)));
}

TEST_F(Startup, APermissionGrantedLaterMakesTheTapActive) {
  desk.input.setPostEvents(false);
  EXPECT_EQ(runWhile([&] {
              desk.input.setPostEvents(true);
              desk.loop.advance(Seconds{2});
            }),
            0);
  EXPECT_THAT(log.lines(),
              ElementsAre(kLiveMode, kSocketLine, kTargetsLine, logged(message::kPostEventsRefused),
                          tapWithout("post"), kTapActive));
}

struct OnboardingCase {
  const char* what;
  int button;
  std::vector<std::string> opened;
};

class Onboarding : public Startup, public ::testing::WithParamInterface<OnboardingCase> {};

TEST_P(Onboarding, ExplainsOffersTheSettingsAndWaitsForTheGrant) {
  desk.ui.setTrusted(false);
  desk.session.pressAlertButton(GetParam().button);
  EXPECT_EQ(runWhile([&] {
              desk.loop.advance(Seconds{5});
              EXPECT_EQ(desk.trace.count(kCreateTap), 0u) << "no tap without Accessibility";
              desk.ui.setTrusted(true);
              desk.loop.advance(Seconds{1});
            }),
            0);
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine,
                                       logged(message::kAccessibilityMissing), kTapActive));
  const auto alerts = desk.session.alertsShown();
  ASSERT_EQ(alerts.size(), 1u) << "once, however long the wait";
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
  EXPECT_EQ(desk.session.notificationsShown(),
            std::vector<platform::Notification>{notice::accessibilityMissing()});
  EXPECT_TRUE(desk.input.tapEnabled());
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

// macOS turns an active tap off as by user input once its process loses Accessibility, and
// again after each blind re-enable. The tap stays off until the permission is back.
TEST_F(Startup, ARevokedAccessibilityLeavesTheTapOffUntilItIsGrantedAgain) {
  EXPECT_EQ(runWhile([&] {
              desk.ui.setTrusted(false);
              desk.input.key(0);
              desk.input.key(0);
              desk.loop.advance(Seconds{3});
              EXPECT_FALSE(desk.input.tapEnabled());
              desk.ui.setTrusted(true);
              desk.loop.advance(Seconds{1});
            }),
            0);
  EXPECT_THAT(log.lines(), ElementsAre(kLiveMode, kSocketLine, kTargetsLine, kTapActive,
                                       logged(message::kAccessibilityRevoked), kTapActive));
  EXPECT_THAT(desk.transcript.lines(),
              ElementsAre("[desktop] tap disabled (user)",
                          testing::notified(notice::accessibilityRevoked().title,
                                            notice::accessibilityRevoked().body),
                          "[desktop] tap enabled"))
      << "no re-enable while the permission is missing, and no second disable";
  EXPECT_TRUE(desk.input.tapEnabled());
  EXPECT_EQ(desk.session.alertsShown().size(), 0u) << "no modal alert from the tap's callback";
}

}  // namespace
}  // namespace ml::companion
