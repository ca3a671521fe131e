#include "agent/companion/platform/sim/desktop.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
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

TEST_F(Scene, AnElectronApplicationShowsItsTreeOnlyOnceAskedFor) {
  const App electron = desk.ui.addApplication({"com.example.chat", 77, true});
  const Node field = electron.root().add("field", "AXTextArea");
  electron.focus(field);
  const Element app = os.accessibility.createApplication(77);
  EXPECT_EQ(os.accessibility.copyAttributeValue(app, "AXFocusedUIElement").error, AXError::noValue);
  EXPECT_THAT(
      std::get<std::vector<Element>>(os.accessibility.copyAttributeValue(app, "AXChildren").value),
      IsEmpty());
  EXPECT_EQ(os.accessibility.copyAttributeValue(desk.ui.handle(field), "AXRole").error,
            AXError::success)
      << "only the application element hides the tree";

  EXPECT_EQ(os.accessibility.setBooleanAttributeValue(app, "AXManualAccessibility", true),
            AXError::success);
  EXPECT_TRUE(
      std::get<Element>(os.accessibility.copyAttributeValue(app, "AXFocusedUIElement").value)
          .equals(desk.ui.handle(field)));
  EXPECT_EQ(
      std::get<std::vector<Element>>(os.accessibility.copyAttributeValue(app, "AXChildren").value)
          .size(),
      1u);
  EXPECT_EQ(os.accessibility.setBooleanAttributeValue(desk.ui.handle(claude.root()),
                                                      "AXManualAccessibility", true),
            AXError::attributeUnsupported)
      << "other applications do not know the switch";
  EXPECT_EQ(os.accessibility.setBooleanAttributeValue(desk.ui.handle(field),
                                                      "AXManualAccessibility", true),
            AXError::attributeUnsupported);
  EXPECT_THAT(desk.trace.lines(), ::testing::Contains("set AXManualAccessibility app77 true"));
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

struct WriteCase {
  const char* what;
  std::function<void(const Node&)> script;
  AXError returned;
  std::string valueAfter;
};

class Writes : public Scene, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, AWriteChangesTheValueOnlyWhenTheApplicationTakesIt) {
  GetParam().script(composer);
  EXPECT_EQ(os.accessibility.setAttributeValue(desk.ui.handle(composer), "AXValue", "new"),
            GetParam().returned);
  EXPECT_EQ(composer.text("AXValue"), GetParam().valueAfter);
  EXPECT_THAT(desk.trace.lines(), ElementsAre("set AXValue composer"));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Writes,
    ::testing::Values(
        WriteCase{"taken", [](const Node&) {}, AXError::success, "new"},
        WriteCase{"refused",
                  [](const Node& n) { n.failWrites("AXValue", AXError::cannotComplete); },
                  AXError::cannotComplete, "hi"},
        WriteCase{"silent", [](const Node& n) { n.ignoreWrites("AXValue"); }, AXError::success,
                  "hi"},
        WriteCase{"healed", [](const Node& n) { n.ignoreWrites("AXValue").heal("AXValue"); },
                  AXError::success, "new"},
        WriteCase{"gone", [](const Node& n) { n.remove(); }, AXError::invalidUIElement, "hi"},
        WriteCase{"a_read_script_leaves_writes_alone",
                  [](const Node& n) { n.failReads("AXValue", AXError::noValue); }, AXError::success,
                  "new"}),
    [](const auto& info) { return std::string(info.param.what); });

// A read as a scene reads it back: the code, or the kind of value and its size.
std::string described(const platform::CopiedAttribute& read) {
  if (read.error != AXError::success) return fmt::format("error {}", static_cast<int>(read.error));
  if (std::holds_alternative<std::monostate>(read.value)) return "no value";
  if (const auto* list = std::get_if<std::vector<Element>>(&read.value)) {
    return fmt::format("{} children", list->size());
  }
  return "other";
}

TEST_F(Scene, SuccessiveReadsGiveTheOutcomesScriptedInTurnThenTheAttribute) {
  const Node list = claude.root().add("list", "AXGroup");
  list.add("row", "AXStaticText");
  list.failReads("AXChildren", AXError::attributeUnsupported)
      .readsInTurn("AXChildren", {kNoValue, std::vector<Node>{}, AXError::cannotComplete});
  const auto read = [&] {
    return described(os.accessibility.copyAttributeValue(desk.ui.handle(list), "AXChildren"));
  };
  std::vector<std::string> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(read());
  EXPECT_THAT(reads, ElementsAre("no value", "0 children", "error -25204", "error -25205"));

  list.readsInTurn("AXChildren", {kNoValue, kNoValue}).heal("AXChildren");
  EXPECT_EQ(read(), "1 children") << "healing drops what was left of the turns";
}

TEST_F(Scene, SleepsLetVirtualTimePassAtOnceAndAreTraced) {
  os.sleep.sleepFor(platform::Seconds{0.1});
  desk.loop.advance(std::chrono::seconds(30));
  EXPECT_DOUBLE_EQ((os.clock.now() - VirtualClock::kStart).count(), 30.1);
  EXPECT_THAT(desk.trace.lines(), ElementsAre("sleep 0.1"));
}

// A serial queue with a repeating timer, as the background discovery starts one.
class Ticks : public Scene {
 protected:
  void every(platform::Seconds interval, platform::Block handler) {
    os.dispatch.startRepeatingTimer(os.dispatch.createSerialQueue("test.companion.discovery"),
                                    interval, platform::Seconds{0}, std::move(handler));
  }
  double now() { return (os.clock.now() - VirtualClock::kStart).count(); }
};

TEST_F(Ticks, TheMainQueueRunsOnlyWhileTheTickWaitsForItOrHasEnded) {
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::string> happened;
  std::thread::id tickThread;
  every(platform::Seconds{1}, [&] {
    tickThread = std::this_thread::get_id();
    os.mainThread.asyncOnMain([&] { happened.push_back("async"); });
    happened.push_back("tick goes on");
    os.mainThread.syncOnMain([&] {
      happened.push_back(std::this_thread::get_id() == mainThread ? "sync on main"
                                                                  : "sync off main");
    });
    os.mainThread.asyncOnMain([&] { happened.push_back("async after the tick"); });
    happened.push_back("tick ends");
  });
  EXPECT_THAT(happened, IsEmpty()) << "nothing runs before the main thread serves";

  os.mainThread.runCurrentRunLoop();
  EXPECT_NE(tickThread, mainThread);
  EXPECT_THAT(happened, ElementsAre("tick goes on", "async", "sync on main", "tick ends",
                                    "async after the tick"));
  EXPECT_THAT(
      desk.trace.lines(),
      ElementsAre("create queue test.companion.discovery",
                  "start timer on test.companion.discovery every 1s, leeway 0s", "run run loop",
                  "main queue async", "main queue sync", "main queue async"));
}

struct TickTimesCase {
  const char* what;
  double interval;
  double firstTickSleeps;
  double advance;
  std::vector<double> ticks;
  double clockAfter;
};

class TickTimes : public Ticks, public ::testing::WithParamInterface<TickTimesCase> {};

TEST_P(TickTimes, TicksFallDueByTheVirtualClockOneAtATime) {
  const TickTimesCase& c = GetParam();
  std::vector<double> ticks;
  every(platform::Seconds{c.interval}, [&] {
    ticks.push_back(now());
    if (ticks.size() == 1) os.sleep.sleepFor(platform::Seconds{c.firstTickSleeps});
  });
  desk.loop.advance(platform::Seconds{c.advance});
  EXPECT_EQ(ticks, c.ticks);
  EXPECT_DOUBLE_EQ(now(), c.clockAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickTimes,
    ::testing::Values(
        TickTimesCase{"at_start_and_then_every_interval", 1, 0, 2.5, {0, 1, 2}, 2.5},
        TickTimesCase{"a_deadline_at_the_end_of_the_wait_is_due", 0.5, 0, 1, {0, 0.5, 1}, 1},
        TickTimesCase{"fires_due_during_a_long_tick_merge_into_one", 1, 2.5, 3.2, {0, 2.5, 3}, 3.2},
        TickTimesCase{"a_tick_that_sleeps_past_the_wait_keeps_its_time", 1, 5, 1, {0, 5}, 5}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Ticks, ATickLongerThanItsPeriodRunsOncePerSettle) {
  std::vector<double> ticks;
  every(platform::Seconds{1}, [&] {
    ticks.push_back(now());
    os.sleep.sleepFor(platform::Seconds{1.5});
  });
  for (int settles = 0; settles < 3; ++settles) desk.loop.settle();
  EXPECT_EQ(ticks, (std::vector<double>{0, 1.5, 3}));
  EXPECT_DOUBLE_EQ(now(), 4.5);
}

TEST_F(Ticks, ATickPausedAtAHandOverLetsTheSceneActBetweenTwoOfItsSteps) {
  std::vector<std::string> happened;
  const Element handle = desk.ui.handle(composer);
  const auto readComposer = [&] {
    os.mainThread.syncOnMain([&] {
      happened.push_back(
          "read " +
          std::get<std::string>(os.accessibility.copyAttributeValue(handle, "AXValue").value));
    });
  };
  every(platform::Seconds{1}, [&] {
    readComposer();
    os.mainThread.asyncOnMain([&] { happened.push_back("async"); });
    readComposer();
  });

  desk.ui.bringToFront(claude);
  claude.focus(composer);
  ASSERT_TRUE(desk.loop.runTickUntilHandOver(2));
  EXPECT_THAT(happened, ElementsAre("read hi"));
  desk.input.type("!");
  happened.push_back("typed");
  desk.loop.settle();
  EXPECT_THAT(happened, ElementsAre("read hi", "typed", "async", "read hi!"));

  desk.loop.advance(platform::Seconds{1});
  EXPECT_FALSE(desk.loop.runTickUntilHandOver(1)) << "no tick is due";
  happened.clear();
  desk.loop.advance(platform::Seconds{1});
  EXPECT_EQ(happened.size(), 3u);
}

TEST_F(Ticks, ATickThatEndsBeforeTheHandOverRunsToCompletion) {
  std::vector<std::string> happened;
  every(platform::Seconds{1}, [&] {
    os.mainThread.syncOnMain([&] { happened.push_back("sync"); });
    os.mainThread.asyncOnMain([&] { happened.push_back("async"); });
  });
  EXPECT_FALSE(desk.loop.runTickUntilHandOver(2));
  EXPECT_THAT(happened, ElementsAre("sync", "async"));
}

TEST(PausedTick, ASceneThatEndsWithATickPausedUnwindsItWithoutRunningTheRest) {
  bool rest = false;
  {
    Desktop desk;
    platform::Platform os = desk.platform();
    os.dispatch.startRepeatingTimer(os.dispatch.createSerialQueue("test.companion.discovery"),
                                    platform::Seconds{1}, platform::Seconds{0}, [&] {
                                      os.mainThread.syncOnMain([] {});
                                      rest = true;
                                    });
    ASSERT_TRUE(desk.loop.runTickUntilHandOver(1));
  }
  EXPECT_FALSE(rest);
}

// The background discovery's shape: an asynchronous step, a synchronous one, accessibility
// reads, a pause and two more steps.
std::vector<std::string> discoveryScene() {
  Desktop desk;
  platform::Platform os = desk.platform();
  const App app = desk.ui.addApplication({"com.anthropic.claudefordesktop", 501});
  app.focus(app.root().add("composer", "AXTextArea").set("AXValue", "hi"));
  desk.ui.bringToFront(app);
  const auto queue = os.dispatch.createSerialQueue("test.companion.discovery");
  os.dispatch.startRepeatingTimer(queue, platform::Seconds{1}, platform::Seconds{0}, [&] {
    const auto front = os.workspace.frontmostApplication();
    os.mainThread.asyncOnMain([&] { desk.trace.add("block: reset"); });
    os.mainThread.syncOnMain([&] { desk.trace.add("block: cached-button test"); });
    const auto focused = os.accessibility.copyAttributeValue(
        os.accessibility.createApplication(front->processIdentifier), "AXFocusedUIElement");
    os.accessibility.copyAttributeValue(std::get<Element>(focused.value), "AXRole");
    os.sleep.sleepFor(platform::Seconds{0.1});
    os.mainThread.syncOnMain([&] { desk.trace.add("block: stamp"); });
    os.mainThread.asyncOnMain([&] { desk.trace.add("block: warning"); });
  });
  desk.trace.clear();
  desk.loop.advance(platform::Seconds{1});
  return desk.trace.lines();
}

TEST(Determinism, ADiscoveryShapedSceneGivesOneTraceOnEveryRun) {
  const std::vector<std::string> tick = {"frontmost application",
                                         "main queue async",
                                         "main queue sync",
                                         "block: reset",
                                         "block: cached-button test",
                                         "application element 501",
                                         "copy AXFocusedUIElement app501",
                                         "copy AXRole composer",
                                         "sleep 0.1",
                                         "main queue sync",
                                         "block: stamp",
                                         "main queue async",
                                         "block: warning"};
  std::vector<std::string> twoTicks = tick;
  twoTicks.insert(twoTicks.end(), tick.begin(), tick.end());
  for (int run = 0; run < 1000; ++run) {
    ASSERT_EQ(discoveryScene(), twoTicks) << "run " << run;
  }
}

TEST(Misuse, WaitsThatWouldNeverEndStopTheRunWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Desktop desk;
  EXPECT_DEATH(desk.loop.syncOnMain([] {}), "from the main thread never returns");
  EXPECT_DEATH(std::thread([&] { desk.loop.syncOnMain([] {}); }).join(),
               "only ticks take turns with the main thread");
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
  EXPECT_EQ(desk.input.inject(keyDown(platform::keyCode::kReturn)), Fate::passed);
  EXPECT_THAT(seen, IsEmpty());

  os.mainThread.addToCurrentRunLoop(os.mainThread.createRunLoopSource(*tap));
  EXPECT_EQ(desk.input.inject(keyDown(platform::keyCode::kReturn)), Fate::passed);
  EXPECT_THAT(seen,
              ElementsAre(platform::TapEvent{.type = 10, .keycode = platform::keyCode::kReturn}));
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
  EXPECT_EQ(desk.input.inject(keyDown(platform::keyCode::kReturn)), Fate::deleted);
  EXPECT_EQ(desk.input.inject(leftMouseDown({5, 6})), Fate::deleted);
  EXPECT_EQ(desk.input.inject(keyUp(platform::keyCode::kReturn)), Fate::passed);
  EXPECT_THAT(seen,
              ElementsAre(platform::TapEvent{.type = 10, .keycode = platform::keyCode::kReturn},
                          platform::TapEvent{.type = 1, .location = {5, 6}}));
  EXPECT_EQ(desk.input.delivered().size(), 1u);
  EXPECT_THAT(desk.trace.lines(), IsEmpty()) << "the tap event arrives as a plain copy";
}

TEST_F(Taps, PostedEventsAreLoggedAndPassTheSessionTapWhenTheMainThreadRuns) {
  install([&](const platform::TapEvent& event) { return record(event); });
  const auto source = os.events.sourceCreate(platform::EventSourceState::hidSystem);
  const auto down = os.events.createKeyboardEvent(source, platform::keyCode::kReturn, true);
  const auto up = os.events.createKeyboardEvent(source, platform::keyCode::kReturn, false);
  ASSERT_TRUE(down && up);
  os.events.setIntegerValueField(*down, 42, 7);
  os.events.post(platform::TapLocation::session, *down);
  os.events.post(platform::TapLocation::session, *up);

  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event,
            (EventRecord{10,
                         {{platform::eventField::kKeyboardEventKeycode, platform::keyCode::kReturn},
                          {42, 7},
                          {kSourceStateField, 1}},
                         {}}));
  EXPECT_EQ(posted[1].event.type, platform::eventType::kKeyUp);
  EXPECT_THAT(seen, IsEmpty()) << "the tap hears posted events only after its callback returns";

  desk.loop.settle();
  EXPECT_THAT(seen, ElementsAre(platform::TapEvent{
                        .type = 10, .keycode = platform::keyCode::kReturn, .sourceUserData = 7}));
  EXPECT_EQ(desk.input.delivered().size(), 2u);
}

TEST_F(Taps, KeyboardEventsFromTheHidSystemStateCarryTheModifiersHeldWhenMade) {
  std::vector<platform::EventFlags> made;
  const auto makeAndPost = [&](platform::EventSourceState state) {
    const auto event = os.events.createKeyboardEvent(os.events.sourceCreate(state),
                                                     platform::keyCode::kReturn, true);
    made.push_back(desk.input.posted().size());
    os.events.post(platform::TapLocation::session, *event);
  };
  install([&](const platform::TapEvent& event) {
    if (event.sourceUserData == 0 && event.type == platform::eventType::kKeyDown) {
      makeAndPost(platform::EventSourceState::hidSystem);
      makeAndPost(platform::EventSourceState::privateState);
      os.events.setIntegerValueField(
          os.events.createKeyboardEvent(std::nullopt, platform::keyCode::kReturn, true).value(), 42,
          1);
    }
    return record(event);
  });
  const auto shiftOption = platform::eventFlag::kShift | platform::eventFlag::kOption;
  desk.input.inject(keyDown(platform::keyCode::kReturn, shiftOption));
  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event.flags, shiftOption);
  EXPECT_EQ(posted[1].event.flags, 0u) << "a private source holds no modifiers";

  const auto later =
      os.events.createKeyboardEvent(os.events.sourceCreate(platform::EventSourceState::hidSystem),
                                    platform::keyCode::kReturn, true);
  os.events.post(platform::TapLocation::annotatedSession, *later);
  EXPECT_EQ(desk.input.posted().back().event.flags, 0u) << "the keys were let go";
}

TEST_F(Taps, TheSystemDisablesTheTapAndTellsItsCallback) {
  const auto tap = install([&](const platform::TapEvent& event) { return record(event); });
  desk.input.disableTap(platform::eventType::kTapDisabledByTimeout);
  EXPECT_FALSE(desk.input.tapEnabled());
  EXPECT_EQ(desk.input.inject(keyDown(platform::keyCode::kReturn)), Fate::passed);
  EXPECT_THAT(seen,
              ElementsAre(platform::TapEvent{.type = platform::eventType::kTapDisabledByTimeout}));

  os.events.tapEnable(tap, true);
  desk.input.inject(keyDown(platform::keyCode::kReturn));
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(Taps, WithoutListeningATapIsBlindToKeysAndWithoutPostingNothingPostedArrives) {
  desk.input.setInputMonitoring(sim::Input::Listening::blind);
  desk.input.setPostEvents(false);
  std::vector<platform::TapEvent> seen;
  const auto tap = os.events.tapCreate(
      platform::TapLocation::session, platform::TapPlacement::headInsert,
      platform::TapOptions::activeFilter, 1026, [&](const platform::TapEvent& event) {
        seen.push_back(event);
        return platform::TapVerdict::pass;
      });
  ASSERT_TRUE(tap);
  os.mainThread.addToCurrentRunLoop(os.mainThread.createRunLoopSource(*tap));
  desk.input.inject(keyDown(platform::keyCode::kReturn));
  desk.input.inject(leftMouseDown({1, 2}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, platform::eventType::kLeftMouseDown);
  EXPECT_FALSE(os.events.preflightListenEventAccess());
  EXPECT_FALSE(os.events.preflightPostEventAccess());

  const auto replay = os.events.createKeyboardEvent(std::nullopt, platform::keyCode::kReturn, true);
  os.events.post(platform::TapLocation::session, *replay);
  desk.loop.settle();
  EXPECT_EQ(desk.input.posted().size(), 1u);
  EXPECT_EQ(desk.input.delivered().size(), 2u) << "the user's own two events only";

  EXPECT_FALSE(os.events.requestListenEventAccess());
  EXPECT_FALSE(os.events.requestPostEventAccess());
  EXPECT_THAT(desk.transcript.lines(), ElementsAre("[desktop] permission requested listen",
                                                   "[desktop] permission requested post"));
}

TEST_F(Taps, ScriptedRefusals) {
  desk.input.failKeyboardEvents(false);
  EXPECT_TRUE(os.events.createKeyboardEvent(std::nullopt, platform::keyCode::kReturn, true));
  EXPECT_FALSE(os.events.createKeyboardEvent(std::nullopt, platform::keyCode::kReturn, false));
  desk.input.setInputMonitoring(sim::Input::Listening::refused);
  EXPECT_FALSE(
      os.events.tapCreate(platform::TapLocation::session, platform::TapPlacement::headInsert,
                          platform::TapOptions::activeFilter, 1026,
                          [](const platform::TapEvent&) { return platform::TapVerdict::pass; }));
}

// Claude in front, its composer focused, and a send button beside it.
class Apps : public Taps {
 protected:
  void SetUp() override {
    desk.ui.bringToFront(claude);
    claude.focus(composer);
  }

  // Claude's lines of the transcript, each happening behind its bundle identifier.
  static std::vector<std::string> claudeLines(const std::vector<std::string>& happenings) {
    std::vector<std::string> lines;
    for (const auto& happening : happenings) {
      lines.push_back("[desktop] com.anthropic.claudefordesktop " + happening);
    }
    return lines;
  }

  std::vector<std::string> sentTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : desk.applications.sent()) texts.push_back(message.text);
    return texts;
  }

  Node send = claude.root().add("send", "AXButton").frame({{600, 700}, {32, 32}}).sends(composer);
};

struct KeyCase {
  const char* what;
  const char* role;
  const char* value;
  platform::EventFlags flags;
  std::string valueAfter;
  std::vector<std::string> happenings;
};

class Returns : public Apps, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Returns, AReturnReachingTheApplicationSendsOrBreaksTheLine) {
  const KeyCase& c = GetParam();
  composer.set("AXRole", c.role).set("AXValue", c.value);
  EXPECT_EQ(desk.input.key(platform::keyCode::kReturn, c.flags), Fate::passed);
  EXPECT_EQ(composer.text("AXValue"), c.valueAfter);
  EXPECT_EQ(desk.transcript.lines(), claudeLines(c.happenings));
}

using namespace platform::eventFlag;

INSTANTIATE_TEST_SUITE_P(
    Cases, Returns,
    ::testing::Values(
        KeyCase{"sends", "AXTextArea", "hi", 0, "", {"received Return", "sent \"hi\""}},
        KeyCase{
            "shift_breaks_the_line", "AXTextArea", "hi", kShift, "hi\n", {"received Return shift"}},
        KeyCase{"option_breaks_the_line",
                "AXTextArea",
                "hi",
                kOption,
                "hi\n",
                {"received Return option"}},
        KeyCase{"command_or_control_still_send",
                "AXTextArea",
                "hi",
                kCommand | kControl,
                "",
                {"received Return command control", "sent \"hi\""}},
        KeyCase{"modifiers_are_named_in_one_order",
                "AXTextArea",
                "hi",
                kControl | kCommand | kOption | kShift,
                "hi\n",
                {"received Return shift option command control"}},
        KeyCase{"an_empty_composer_sends_nothing", "AXTextArea", "", 0, "", {"received Return"}},
        KeyCase{"only_a_text_area_sends", "AXTextField", "hi", 0, "hi", {"received Return"}},
        KeyCase{"the_role_is_matched_exactly", "AXTextarea", "hi", 0, "hi", {"received Return"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Apps, KeypadEnterSendsAndBreaksTheLineAsReturnDoes) {
  composer.set("AXValue", "hi");
  EXPECT_EQ(desk.input.key(platform::keyCode::kKeypadEnter, kShift), Fate::passed);
  EXPECT_EQ(composer.text("AXValue"), "hi\n");
  EXPECT_EQ(desk.input.key(platform::keyCode::kKeypadEnter), Fate::passed);
  EXPECT_EQ(composer.text("AXValue"), "");
  EXPECT_EQ(desk.transcript.lines(),
            claudeLines({"received Enter shift", "received Enter", "sent \"hi\\n\""}));
}

TEST_F(Apps, TypedCharactersPassTheTapKeyByKeyAndReachTheFocusedElement) {
  int keyDowns = 0;
  install([&](const platform::TapEvent& event) {
    record(event);
    const bool second = event.type == platform::eventType::kKeyDown && ++keyDowns == 2;
    return second ? platform::TapVerdict::swallow : platform::TapVerdict::pass;
  });
  desk.input.type("a\u00e9!");
  EXPECT_EQ(composer.text("AXValue"), "hia!") << "the swallowed key never reached Claude";
  const platform::TapEvent down{.type = platform::eventType::kKeyDown, .keycode = kTypingKeyCode};
  EXPECT_THAT(seen, ElementsAre(down, down, down)) << "the tap hears key-downs only";
  EXPECT_EQ(desk.input.delivered().size(), 5u);

  desk.input.key(1);
  EXPECT_EQ(composer.text("AXValue"), "hia!") << "a key without text types nothing";

  const Node field = claude.root().add("field", "AXTextField");
  claude.focus(field);
  desk.input.type("ok");
  EXPECT_EQ(field.text("AXValue"), "ok") << "a field without a value takes the typed text";
}

TEST_F(Apps, LineBreaksAndTextAreSentAsTypedAndTranscribedWithJsonEscapes) {
  const App anonymous = desk.ui.addApplication({std::nullopt, 77});
  const Node box = anonymous.root().add("box", "AXTextArea");
  anonymous.focus(box);
  desk.ui.bringToFront(anonymous);
  desk.input.type("say \"hi\"");
  desk.input.key(platform::keyCode::kReturn, kShift);
  desk.input.type("\tbye");
  desk.input.key(platform::keyCode::kReturn);
  EXPECT_EQ(desk.applications.sent(),
            (std::vector<SentMessage>{{std::nullopt, "say \"hi\"\n\tbye"}}));
  EXPECT_THAT(desk.transcript.lines(),
              ElementsAre("[desktop] - received Return shift", "[desktop] - received Return",
                          R"([desktop] - sent "say \"hi\"\n\tbye")"));
}

struct ClickCase {
  const char* what;
  std::function<void(const Node& composer, const Node& send)> scene;
  platform::Point at;
  std::string valueAfter;
  std::vector<std::string> happenings;
};

class Clicks : public Apps, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(Clicks, AClickInsideASendElementSendsItsComposer) {
  GetParam().scene(composer, send);
  EXPECT_EQ(desk.input.click(GetParam().at), Fate::passed);
  EXPECT_EQ(composer.text("AXValue"), GetParam().valueAfter);
  EXPECT_EQ(desk.transcript.lines(), claudeLines(GetParam().happenings));
}

const auto kNoScene = [](const Node&, const Node&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, Clicks,
    ::testing::Values(
        ClickCase{
            "at_the_centre", kNoScene, {616, 716}, "", {"received click 616 716", "sent \"hi\""}},
        ClickCase{"on_the_top_left_edge",
                  kNoScene,
                  {600, 700},
                  "",
                  {"received click 600 700", "sent \"hi\""}},
        ClickCase{"past_the_bottom_right_edge",
                  kNoScene,
                  {632, 716.5},
                  "hi",
                  {"received click 632 716.5"}},
        ClickCase{"with_an_empty_composer",
                  [](const Node& composer, const Node&) { composer.set("AXValue", ""); },
                  {616, 716},
                  "",
                  {"received click 616 716"}},
        ClickCase{"on_a_button_that_is_gone",
                  [](const Node&, const Node& send) { send.remove(); },
                  {616, 716},
                  "hi",
                  {"received click 616 716"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Apps, AReplayedShiftReturnDoesWhatTheUsersKeypressWouldHaveDone) {
  install([&](const platform::TapEvent& event) {
    if (event.type != platform::eventType::kKeyDown || event.sourceUserData != 0) {
      return platform::TapVerdict::pass;
    }
    const auto source = os.events.sourceCreate(platform::EventSourceState::hidSystem);
    for (const bool down : {true, false}) {
      const auto replay = os.events.createKeyboardEvent(source, platform::keyCode::kReturn, down);
      os.events.setIntegerValueField(*replay, platform::eventField::kEventSourceUserData, 7);
      os.events.post(platform::TapLocation::session, *replay);
    }
    return platform::TapVerdict::swallow;
  });
  desk.input.key(platform::keyCode::kReturn, kShift);
  EXPECT_EQ(composer.text("AXValue"), "hi") << "the replay waits for the main thread";
  desk.loop.settle();
  EXPECT_EQ(composer.text("AXValue"), "hi\n");
  EXPECT_THAT(desk.applications.sent(), IsEmpty());
  EXPECT_EQ(desk.transcript.lines(), claudeLines({"received Return shift"}));

  os.events.post(platform::TapLocation::annotatedSession,
                 *os.events.createKeyboardEvent(std::nullopt, platform::keyCode::kReturn, true));
  EXPECT_THAT(sentTexts(), ElementsAre("hi\n")) << "past the tap, straight to the application";
}

TEST_F(Scene, TheSystemsOwnHappeningsAreTranscribed) {
  const auto tap =
      os.events.tapCreate(platform::TapLocation::session, platform::TapPlacement::headInsert,
                          platform::TapOptions::activeFilter, 1026,
                          [](const platform::TapEvent&) { return platform::TapVerdict::pass; });
  os.events.tapEnable(*tap, true);
  desk.input.disableTap(platform::eventType::kTapDisabledByTimeout);
  os.events.tapEnable(*tap, true);
  desk.input.disableTap(platform::eventType::kTapDisabledByUserInput);
  os.accessibility.isProcessTrusted(false);
  os.accessibility.isProcessTrusted(true);
  desk.session.pressAlertButton(1);
  os.appKit.runModal({"Needs \"Accessibility\"",
                      "",
                      platform::AlertStyle::warning,
                      {"Open System Settings", "Quit"}});
  os.workspace.openURL("x-apple.systempreferences:privacy");
  EXPECT_THAT(
      desk.transcript.lines(),
      ElementsAre("[desktop] tap disabled (timeout)", "[desktop] tap enabled",
                  "[desktop] tap disabled (user)", "[desktop] accessibility prompt requested",
                  R"([desktop] alert "Needs \"Accessibility\"" answered "Quit")",
                  "[desktop] opened x-apple.systempreferences:privacy"));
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

TEST_F(Scene, UuidsAreRandomVersion4InUpperCaseAndRepeatOnlyUnderOneSeed) {
  const std::regex version4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string first = os.uuids.newUuidString();
  EXPECT_TRUE(std::regex_match(first, version4)) << first;
  EXPECT_NE(os.uuids.newUuidString(), first);
  Desktop other;
  EXPECT_NE(other.platform().uuids.newUuidString(), first) << "each desktop draws its own";

  desk.session.seedRandom(2026);
  other.session.seedRandom(2026);
  const std::string seeded = os.uuids.newUuidString();
  EXPECT_TRUE(std::regex_match(seeded, version4)) << seeded;
  EXPECT_EQ(other.platform().uuids.newUuidString(), seeded);
  EXPECT_EQ(desk.trace.count("new UUID"), 3u);
}

TEST_F(Scene, TheSessionAnswersAlerts) {
  desk.session.pressAlertButton(1);
  EXPECT_EQ(
      os.appKit.runModal(
          {"Title", "Info", platform::AlertStyle::informational, {"Open System Settings", "Quit"}}),
      1001);
  ASSERT_EQ(desk.session.alertsShown().size(), 1u);
  EXPECT_EQ(desk.session.alertsShown()[0].buttons[1], "Quit");
}

}  // namespace
}  // namespace ml::companion::sim
