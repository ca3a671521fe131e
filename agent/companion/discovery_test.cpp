#include "agent/companion/discovery.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/companion/log_lines.h"
#include "agent/companion/testing/send_scene.h"
#include "agent/companion/user_notice.h"

namespace ml::companion {
namespace {

using platform::Seconds;
using ::testing::ElementsAre;
using testing::FakeDaemon;
using ::testing::IsEmpty;
using testing::logged;

const std::string kClaudeKey(testing::kClaudeID);
const std::string kPreCached = logged(message::kPreCachedSendButton, kClaudeKey);
const std::string kWarning = logged(message::kStaleWarning, kClaudeKey, message::kStaleWarningTail);
const std::string kAlertAfter30s =
    std::string(message::kBreakageAlert) + "30" + std::string(message::kStaleIn) + kClaudeKey;
const std::string kAlertMessage = kAlertAfter30s + std::string(message::kBreakageAlertLive);
const std::string kObserveOnlyAlertMessage =
    kAlertAfter30s + std::string(message::kBreakageAlertObserveOnly);

// The companion's discovery running on Claude, whose focus starts in a search field.
class Discovery : public testing::SendScene {
 public:
  Discovery() { claude.focus(search); }

  void SetUp() override { companion->startDiscovery(); }
  void focusComposer() { claude.focus(composer); }
  std::size_t walks() { return desk.trace.count("copy AXRole app501"); }
  std::vector<std::string> alertsSent() {
    std::vector<std::string> messages;
    for (const auto& alert : daemon.alerts()) {
      EXPECT_EQ(alert.app, kClaudeKey);
      messages.push_back(alert.message);
    }
    return messages;
  }

  sim::Node search = window.add("search", "AXTextField").set("AXValue", "");
};

TEST_F(Discovery, TheFirstTickIsDueAtOnceAndOnePerSecondFollows) {
  const auto terminal = desk.ui.addApplication({"com.apple.Terminal", 9});
  desk.ui.bringToFront(terminal);
  desk.trace.clear();
  desk.loop.settle();
  desk.loop.advance(Seconds{3});
  EXPECT_EQ(desk.trace.count("frontmost application"), 4u);
  EXPECT_EQ(desk.trace.lines().size(), 4u) << "a non-target costs the frontmost query only";
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Discovery, ElectronsSwitchIsSetOnComingToTheFrontAndOnEachTickUntilAnswered) {
  const std::string kSwitch = "set AXManualAccessibility app501 true";
  claude.root().failWrites("AXManualAccessibility", platform::AXError::cannotComplete);
  desk.loop.advance(Seconds{2});
  EXPECT_EQ(desk.trace.count(kSwitch), 3u) << "no answer: asked again on every tick";
  claude.root().heal("AXManualAccessibility");
  desk.loop.advance(Seconds{3});
  EXPECT_EQ(desk.trace.count(kSwitch), 4u) << "an application that is not Electron's answers too";
  desk.ui.bringToFront(desk.ui.addApplication({"com.apple.Terminal", 9}));
  desk.loop.advance(Seconds{1});
  desk.ui.bringToFront(claude);
  desk.loop.advance(Seconds{2});
  EXPECT_EQ(desk.trace.count(kSwitch), 5u) << "asked again on coming back to the front";
}

TEST_F(Discovery, SecureEventInputWithATargetInFrontIsToldOnceAndReported) {
  const std::string kOn = logged(fmt::format(message::kSecureInputOn, "Claude.app"));
  const std::string kOff = logged(message::kSecureInputOff);
  focusComposer();
  desk.input.setSecureInput(true);
  desk.loop.advance(Seconds{3});
  EXPECT_TRUE(context().health.secureInput);
  EXPECT_THAT(desk.session.notificationsShown(), ElementsAre(notice::secureInputOn("Claude.app")));

  const auto terminal = desk.ui.addApplication({"com.apple.Terminal", 9});
  desk.ui.bringToFront(terminal);
  const auto queriesWithClaudeInFront = desk.trace.count("secure input query");
  desk.loop.advance(Seconds{2});
  EXPECT_FALSE(context().health.secureInput) << "only while a target application is in front";
  EXPECT_EQ(desk.trace.count("secure input query"), queriesWithClaudeInFront)
      << "asked only with a target in front";

  desk.ui.bringToFront(claude);
  desk.loop.advance(Seconds{1});
  desk.input.setSecureInput(false);
  desk.loop.advance(Seconds{1});
  EXPECT_THAT(log.lines(), ElementsAre(kOn, kPreCached, kOff, kOn, kOff))
      << "said once for each stretch, however many ticks it lasts";
  EXPECT_EQ(desk.session.notificationsShown().size(), 2u);
}

TEST_F(Discovery, AFocusedComposerResetsThePeriodAndPreCachesTheButton) {
  focusComposer();
  desk.loop.advance(Seconds{5});
  context().firstSeenUnmatched[kClaudeKey] = desk.clock.now();
  context().warmUpAttempts[kClaudeKey] = 2;
  context().staleWarningLogged.insert(kClaudeKey);
  context().selectorBreakageAlerted.insert(kClaudeKey);
  context().sendButtons.clear();
  desk.loop.advance(Seconds{1});

  EXPECT_THAT(log.lines(), ElementsAre(kPreCached, kPreCached));
  EXPECT_TRUE(context().sendButtons.at(kClaudeKey).equals(handle(sendButton)));
  EXPECT_EQ(context().lastComposerMatch.at(kClaudeKey), desk.clock.now());
  EXPECT_EQ(context().warmUpAttempts.at(kClaudeKey), 0);
  EXPECT_FALSE(context().firstSeenUnmatched.contains(kClaudeKey));
  EXPECT_FALSE(context().staleWarningLogged.contains(kClaudeKey));
  EXPECT_FALSE(context().selectorBreakageAlerted.contains(kClaudeKey));
}

TEST_F(Discovery, ALiveCachedButtonEndsTheTickWhateverTheFocus) {
  focusComposer();
  desk.loop.settle();
  claude.focus(search);
  desk.trace.clear();
  desk.loop.advance(Seconds{60});
  EXPECT_THAT(log.lines(), ElementsAre(kPreCached));
  EXPECT_THAT(alertsSent(), IsEmpty());
  EXPECT_EQ(walks(), 0u);
  EXPECT_EQ(desk.trace.count("copy AXFocusedUIElement app501"), 0u);
  EXPECT_EQ(desk.trace.count("copy AXPosition send"), 60u) << "tested on the main thread";
}

TEST_F(Discovery, WithoutAButtonTheComposerIsStillSeen) {
  sendButton.remove();
  focusComposer();
  desk.loop.settle();
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_TRUE(context().lastComposerMatch.contains(kClaudeKey));
  EXPECT_TRUE(context().sendButtons.empty());
}

TEST_F(Discovery, AnUnreadableComposerIsWarnedAboutWalkedThriceAndReportedOnce) {
  desk.loop.settle();
  EXPECT_THAT(log.lines(), ElementsAre(kWarning)) << "nothing matched yet: warned at once";
  EXPECT_EQ(context().firstSeenUnmatched.at(kClaudeKey), sim::VirtualClock::kStart);
  EXPECT_EQ(walks(), 1u);

  desk.loop.advance(Seconds{29});
  EXPECT_EQ(walks(), 3u);
  EXPECT_GT(context().warmUpAttempts.at(kClaudeKey), 3);
  EXPECT_THAT(alertsSent(), IsEmpty());

  desk.loop.advance(Seconds{2});
  EXPECT_THAT(log.lines(), ElementsAre(kWarning, logged(kAlertMessage)));
  EXPECT_THAT(alertsSent(), ElementsAre(kAlertMessage));
  EXPECT_TRUE(context().selectorBreakageAlerted.contains(kClaudeKey));

  desk.loop.advance(Seconds{30});
  EXPECT_EQ(log.lines().size(), 2u) << "one warning and one alert a period";
  EXPECT_EQ(walks(), 3u);
}

TEST_F(Discovery, ANewPeriodWarnsAndAlertsAgain) {
  desk.loop.advance(Seconds{32});
  focusComposer();
  desk.loop.advance(Seconds{1});
  sendButton.remove();  // a live cached button would end every tick
  claude.focus(search);
  desk.loop.advance(Seconds{10});
  EXPECT_EQ(log.lines().size(), 3u) << "10 s since the match is not more than 10";
  desk.loop.advance(Seconds{1});
  EXPECT_EQ(log.lines().back(), kWarning);
  desk.loop.advance(Seconds{21});
  EXPECT_THAT(alertsSent(), ElementsAre(kAlertMessage, kAlertMessage));
  EXPECT_EQ(walks(), 6u);
}

TEST_F(Discovery, APeriodGoesOnWhileTheApplicationIsInTheBack) {
  desk.loop.settle();
  const auto terminal = desk.ui.addApplication({"com.apple.Terminal", 9});
  desk.ui.bringToFront(terminal);
  desk.loop.advance(Seconds{40});
  EXPECT_THAT(alertsSent(), IsEmpty());
  desk.ui.bringToFront(claude);
  desk.loop.advance(Seconds{1});
  EXPECT_THAT(alertsSent(), ElementsAre(kAlertMessage));
}

// Discovery whose companion starts with other settings.
class DiscoveryWith : public Discovery {
 public:
  explicit DiscoveryWith(Settings settings) : settings_(std::move(settings)) {}
  void SetUp() override {
    start(settings_);
    Discovery::SetUp();
  }

 private:
  Settings settings_;
};

class ObserveOnlyDiscovery : public DiscoveryWith {
 public:
  ObserveOnlyDiscovery() : DiscoveryWith(observeOnly()) {}

 private:
  static Settings observeOnly() {
    Settings settings;
    settings.OBSERVE_ONLY = true;
    return settings;
  }
};

class DiscoveryWithoutTargets : public DiscoveryWith {
 public:
  DiscoveryWithoutTargets() : DiscoveryWith(withoutTargets()) {}

 private:
  static Settings withoutTargets() {
    Settings settings;
    settings.TARGET_BUNDLE_IDS.clear();
    return settings;
  }
};

TEST_F(ObserveOnlyDiscovery, ReportsDetectionOnly) {
  desk.loop.advance(Seconds{40});
  EXPECT_THAT(alertsSent(), ElementsAre(kObserveOnlyAlertMessage));
}

TEST_F(DiscoveryWithoutTargets, NothingHappens) {
  desk.trace.clear();
  desk.loop.advance(Seconds{40});
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(desk.trace.lines().size(), 41u) << "the frontmost query of each tick, no more";
}

TEST_F(Discovery, TheEventPathRunsBetweenTwoStepsOfATick) {
  // The tick stops at its first hand-over, the cached-button test; a Return arrives there and
  // is served before the tick's step, because the main thread serves one thing at a time.
  focusComposer();
  daemon.answer(InspectResult{"block", std::nullopt, std::nullopt});
  ASSERT_TRUE(desk.loop.runTickUntilHandOver(1));
  desk.input.key(RETURN_KEYCODE);
  EXPECT_EQ(desk.trace.count("copy AXPosition send"), 0u) << "the tick's step has not run";
  desk.loop.settle();
  const auto trace = desk.trace.lines();
  const auto returnRead = std::find(trace.begin(), trace.end(), "copy AXValue composer");
  const auto tickStep = std::find(trace.begin(), trace.end(), "main queue sync");
  EXPECT_LT(tickStep, returnRead) << "the hand-over was asked for first";
  EXPECT_EQ(daemon.inspections().size(), 1u);
  EXPECT_THAT(log.lines(), ::testing::Contains(kPreCached));
}

TEST(DiscoveryRuns, OneSceneGivesOneTraceEveryTime) {
  std::optional<std::vector<std::string>> first;
  for (int run = 0; run < 200; ++run) {
    struct Scene : Discovery {
      void TestBody() override {}
    } scene;
    scene.SetUp();
    scene.desk.loop.advance(Seconds{33});
    scene.focusComposer();
    scene.desk.loop.advance(Seconds{2});
    auto trace = scene.desk.trace.lines();
    const auto lines = scene.log.lines();
    trace.insert(trace.end(), lines.begin(), lines.end());
    if (!first) {
      first = trace;
    } else {
      ASSERT_EQ(trace, *first) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace ml::companion
