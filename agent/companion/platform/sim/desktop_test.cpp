#include "agent/companion/platform/sim/desktop.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ml::companion::sim {
namespace {

using platform::AXError;
using platform::Element;
using platform::Event;
using platform::EventType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t returnKey = 36;

class Scene : public ::testing::Test {
 protected:
  Desktop desk;
  platform::Platform os = desk.platform();
  App claude = desk.ui.addApplication({"com.anthropic.claudefordesktop", 501});
  Node composer = claude.root().add("composer", "AXTextArea").set("AXValue", "hi");
};

TEST_F(Scene, TheFrontmostApplicationComesWithOrWithoutItsBundleIdentifier) {
  EXPECT_FALSE(os.workspace.frontmostApplication());
  desk.ui.bringToFront(claude);
  auto front = os.workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundleIdentifier, "com.anthropic.claudefordesktop");
  EXPECT_EQ(front->processIdentifier, 501);

  desk.ui.bringToFront(desk.ui.addApplication({std::nullopt, 77}));
  front = os.workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundleIdentifier, std::nullopt);
  EXPECT_THAT(desk.trace.lines(), ElementsAre("frontmost application", "frontmost application",
                                              "frontmost application"));
}

TEST_F(Scene, ReadsFollowTheTreeAndAreTracedByElementName) {
  claude.focus(composer);
  const Element app = os.accessibility.createApplication(501);
  const auto focused = os.accessibility.copyAttributeValue(app, "AXFocusedUIElement");
  ASSERT_EQ(focused.error, AXError::success);
  const auto role = os.accessibility.copyAttributeValue(std::get<Element>(focused.value), "AXRole");
  EXPECT_EQ(std::get<std::string>(role.value), "AXTextArea");
  EXPECT_THAT(desk.trace.lines(),
              ElementsAre("application element 501", "copy AXFocusedUIElement app501",
                          "copy AXRole composer"));
}

TEST_F(Scene, ScriptedFailuresGiveTheirCodeForAsManyReadsAsScripted) {
  composer.failFirstReads("AXValue", 2, AXError::cannotComplete);
  const Element handle = desk.ui.handle(composer);
  std::vector<AXError> codes;
  for (int i = 0; i < 3; ++i) {
    codes.push_back(os.accessibility.copyAttributeValue(handle, "AXValue").error);
  }
  EXPECT_THAT(codes,
              ElementsAre(AXError::cannotComplete, AXError::cannotComplete, AXError::success));
  EXPECT_EQ(os.accessibility.copyAttributeValue(handle, "AXHelp").error,
            AXError::attributeUnsupported);
}

TEST_F(Scene, GoneElementsAndQuitApplicationsNoLongerAnswer) {
  const Element composerHandle = desk.ui.handle(composer);
  composer.remove();
  EXPECT_EQ(os.accessibility.copyAttributeValue(composerHandle, "AXRole").error,
            AXError::invalidUIElement);
  const auto children =
      os.accessibility.copyAttributeValue(desk.ui.handle(claude.root()), "AXChildren");
  EXPECT_THAT(std::get<std::vector<Element>>(children.value), IsEmpty());

  desk.ui.bringToFront(claude);
  desk.ui.quit(claude);
  EXPECT_FALSE(os.workspace.frontmostApplication());
  const Element app = os.accessibility.createApplication(501);
  EXPECT_EQ(os.accessibility.copyAttributeValue(app, "AXRole").error, AXError::cannotComplete);
  EXPECT_TRUE(app.equals(os.accessibility.createApplication(501)));
  EXPECT_FALSE(app.equals(os.accessibility.createApplication(502)));
}

TEST_F(Scene, HandlesToOneElementAreEqualAndHashAlikeButAreSeparateHandles) {
  const Element a = desk.ui.handle(composer);
  const auto children =
      os.accessibility.copyAttributeValue(desk.ui.handle(claude.root()), "AXChildren");
  const Element b = std::get<std::vector<Element>>(children.value).at(0);
  EXPECT_NE(&a.object(), &b.object());
  EXPECT_TRUE(a.equals(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.equals(desk.ui.handle(claude.root())));
}

TEST_F(Scene, WritesChangeTheTreeUnlessRefused) {
  const Element handle = desk.ui.handle(composer);
  EXPECT_EQ(os.accessibility.setAttributeValue(handle, "AXValue", "new"), AXError::success);
  EXPECT_EQ(composer.text("AXValue"), "new");
  composer.failWrites("AXValue", AXError::cannotComplete);
  EXPECT_EQ(os.accessibility.setAttributeValue(handle, "AXValue", "newer"),
            AXError::cannotComplete);
  EXPECT_EQ(composer.text("AXValue"), "new");
}

TEST_F(Scene, SleepsLetVirtualTimePassAndAreTraced) {
  const auto start = os.clock.now();
  os.sleep.sleepFor(platform::Seconds{0.1});
  desk.clock.advance(std::chrono::seconds(30));
  EXPECT_DOUBLE_EQ((os.clock.now() - start).count(), 30.1);
  EXPECT_THAT(desk.trace.lines(), ElementsAre("sleep 0.1"));
}

TEST_F(Scene, TheMainQueueServesOtherThreadsInOrderOnTheMainThread) {
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::string> happened;
  std::thread::id timerThread;
  int answer = 0;
  const auto queue = os.dispatch.createSerialQueue("test.companion.discovery");
  os.dispatch.startRepeatingTimer(queue, platform::Seconds{1}, platform::Seconds{0}, [&] {
    timerThread = std::this_thread::get_id();
    os.mainThread.asyncOnMain([&] { happened.push_back("async"); });
    os.mainThread.syncOnMain([&] {
      happened.push_back("sync");
      answer = std::this_thread::get_id() == mainThread ? 42 : -1;
    });
    happened.push_back(fmt::format("tick saw {}", answer));
  });
  EXPECT_THAT(happened, IsEmpty()) << "nothing runs before a scene fires the timer";

  desk.loop.fireTimers();
  EXPECT_NE(timerThread, mainThread);
  EXPECT_THAT(happened, ElementsAre("async", "sync", "tick saw 42"));
  EXPECT_THAT(desk.trace.lines(),
              ElementsAre("create queue test.companion.discovery",
                          "start timer on test.companion.discovery every 1s, leeway 0s",
                          "main queue async", "main queue sync"));
}

// A tap that lets everything through but records what it saw.
class Taps : public Scene {
 protected:
  platform::Tap install(platform::TapCallback callback) {
    auto tap =
        os.events.tapCreate(platform::TapLocation::session, platform::TapPlacement::headInsert,
                            platform::TapOptions::activeFilter, 1026, std::move(callback));
    os.mainThread.addToCurrentRunLoop(os.mainThread.createRunLoopSource(*tap));
    return *tap;
  }

  platform::TapVerdict record(const platform::TapEvent& event) {
    seen.push_back(event);
    return platform::TapVerdict::pass;
  }

  std::vector<platform::TapEvent> seen;
};

TEST_F(Taps, InputPassesUntouchedUntilTheTapIsOnTheRunLoop) {
  auto tap = os.events.tapCreate(platform::TapLocation::session, platform::TapPlacement::headInsert,
                                 platform::TapOptions::activeFilter, 1026,
                                 [&](const platform::TapEvent& e) { return record(e); });
  ASSERT_TRUE(tap);
  EXPECT_EQ(desk.input.inject(keyDown(returnKey)), Fate::passed);
  EXPECT_THAT(seen, IsEmpty());

  os.mainThread.addToCurrentRunLoop(os.mainThread.createRunLoopSource(*tap));
  EXPECT_EQ(desk.input.inject(keyDown(returnKey)), Fate::passed);
  EXPECT_THAT(seen, ElementsAre(platform::TapEvent{.type = 10, .keycode = returnKey}));
  EXPECT_EQ(desk.input.delivered().size(), 2u);
}

TEST_F(Taps, ATapDeletesWhatItDoesNotReturnAndHearsOnlyItsMask) {
  install([&](const platform::TapEvent& event) {
    record(event);
    return platform::TapVerdict::swallow;
  });
  EXPECT_THAT(desk.trace.lines(), ElementsAre("create tap at 1 placement 0 options 0 mask 1026",
                                              "create run-loop source", "add run-loop source"));
  desk.trace.clear();
  EXPECT_EQ(desk.input.inject(keyDown(returnKey)), Fate::deleted);
  EXPECT_EQ(desk.input.inject(leftMouseDown({5, 6})), Fate::deleted);
  EXPECT_EQ(desk.input.inject({platform::eventType::keyUp, {{9, returnKey}}, {}}), Fate::passed);
  EXPECT_THAT(seen, ElementsAre(platform::TapEvent{.type = 10, .keycode = returnKey},
                                platform::TapEvent{.type = 1, .location = {5, 6}}));
  EXPECT_EQ(desk.input.delivered().size(), 1u);
  EXPECT_THAT(desk.trace.lines(), IsEmpty()) << "the tap event arrives as a plain copy";
}

TEST_F(Taps, PostedEventsAreLoggedAndPassTheSessionTapWhenTheMainThreadRuns) {
  install([&](const platform::TapEvent& event) { return record(event); });
  const auto source = os.events.sourceCreate(platform::EventSourceState::hidSystem);
  const auto down = os.events.createKeyboardEvent(source, 36, true);
  const auto up = os.events.createKeyboardEvent(source, 36, false);
  ASSERT_TRUE(down && up);
  os.events.setIntegerValueField(*down, 42, 7);
  os.events.post(platform::TapLocation::session, *down);
  os.events.post(platform::TapLocation::session, *up);

  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, (EventRecord{10, {{9, 36}, {42, 7}, {sourceStateField, 1}}, {}}));
  EXPECT_EQ(posted[1].event.type, platform::eventType::keyUp);
  EXPECT_THAT(seen, IsEmpty()) << "the tap hears posted events only after its callback returns";

  desk.loop.pump();
  EXPECT_THAT(seen,
              ElementsAre(platform::TapEvent{.type = 10, .keycode = 36, .sourceUserData = 7}));
  EXPECT_EQ(desk.input.delivered().size(), 2u);
}

TEST_F(Taps, KeyboardEventsFromTheHidSystemStateCarryTheModifiersHeldWhenMade) {
  std::vector<platform::EventFlags> made;
  const auto makeAndPost = [&](platform::EventSourceState state) {
    const auto event =
        os.events.createKeyboardEvent(os.events.sourceCreate(state), returnKey, true);
    made.push_back(desk.input.posted().size());
    os.events.post(platform::TapLocation::session, *event);
  };
  install([&](const platform::TapEvent& event) {
    if (event.sourceUserData == 0 && event.type == platform::eventType::keyDown) {
      makeAndPost(platform::EventSourceState::hidSystem);
      makeAndPost(platform::EventSourceState::privateState);
      os.events.setIntegerValueField(
          os.events.createKeyboardEvent(std::nullopt, returnKey, true).value(), 42, 1);
    }
    return record(event);
  });
  const auto shiftOption = platform::eventFlag::shift | platform::eventFlag::option;
  desk.input.inject(keyDown(returnKey, shiftOption));
  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event.flags, shiftOption);
  EXPECT_EQ(posted[1].event.flags, 0u) << "a private source holds no modifiers";

  const auto later = os.events.createKeyboardEvent(
      os.events.sourceCreate(platform::EventSourceState::hidSystem), returnKey, true);
  os.events.post(platform::TapLocation::annotatedSession, *later);
  EXPECT_EQ(desk.input.posted().back().event.flags, 0u) << "the keys were let go";
}

TEST_F(Taps, TheSystemDisablesTheTapAndTellsItsCallback) {
  const auto tap = install([&](const platform::TapEvent& event) { return record(event); });
  desk.input.disableTap(platform::eventType::tapDisabledByTimeout);
  EXPECT_FALSE(desk.input.tapEnabled());
  EXPECT_EQ(desk.input.inject(keyDown(returnKey)), Fate::passed);
  EXPECT_THAT(seen,
              ElementsAre(platform::TapEvent{.type = platform::eventType::tapDisabledByTimeout}));

  os.events.tapEnable(tap, true);
  desk.input.inject(keyDown(returnKey));
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(Taps, ScriptedRefusals) {
  desk.input.failKeyboardEvents(false);
  EXPECT_TRUE(os.events.createKeyboardEvent(std::nullopt, 36, true));
  EXPECT_FALSE(os.events.createKeyboardEvent(std::nullopt, 36, false));
  desk.input.denyInputMonitoring();
  EXPECT_FALSE(
      os.events.tapCreate(platform::TapLocation::session, platform::TapPlacement::headInsert,
                          platform::TapOptions::activeFilter, 1026,
                          [](const platform::TapEvent&) { return platform::TapVerdict::pass; }));
}

TEST_F(Scene, TheProcessSeesItsScriptedEnvironmentAndPermission) {
  desk.session.setEnvironment({{"ML_AGENT_SOCKET", ""}});
  desk.session.setHomeDirectory("/Users/ada");
  EXPECT_EQ(os.process.environment(), (platform::Environment{{"ML_AGENT_SOCKET", ""}}));
  EXPECT_EQ(os.process.homeDirectory(), "/Users/ada");
  EXPECT_TRUE(os.accessibility.isProcessTrusted(false));
  desk.ui.setTrusted(false);
  EXPECT_FALSE(os.accessibility.isProcessTrusted(true));
  EXPECT_TRUE(os.workspace.openURL("x-apple.systempreferences:privacy"));
  EXPECT_THAT(desk.trace.lines(),
              ElementsAre("environment", "home directory", "trust check", "trust check with prompt",
                          "open URL x-apple.systempreferences:privacy"));
}

TEST_F(Scene, TheSessionAnswersAlertsHandsOutUuidsAndExitsByThrowing) {
  desk.session.pressAlertButton(1);
  EXPECT_EQ(
      os.appKit.runModal(
          {"Title", "Info", platform::AlertStyle::informational, {"Open System Settings", "Quit"}}),
      1001);
  ASSERT_EQ(desk.session.alertsShown().size(), 1u);
  EXPECT_EQ(desk.session.alertsShown()[0].buttons[1], "Quit");

  EXPECT_EQ(os.uuids.newUuidString(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(os.uuids.newUuidString(), "00000000-0000-4000-8000-000000000002");

  try {
    os.process.exit(3);
    FAIL() << "exit returned";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.status, 3);
  }
  EXPECT_EQ(desk.trace.count("exit 3"), 1u);
}

}  // namespace
}  // namespace ml::companion::sim
