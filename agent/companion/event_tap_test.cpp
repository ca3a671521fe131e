#include "agent/companion/event_tap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "agent/companion/log_lines.h"
#include "agent/companion/testing/interception_scene.h"
#include "agent/companion/user_notice.h"
#include "protocol/endpoint_records.h"

namespace ml::companion {
namespace {

using platform::AXError;
using platform::Seconds;
using sim::EventRecord;
using sim::Fate;
using ::testing::ElementsAre;
using testing::Interception;
using ::testing::IsEmpty;
using testing::logged;

constexpr std::string_view kClaudeID = testing::kClaudeID;
const std::string kInterceptedReturn =
    logged(message::kInterceptedReturn, "Claude.app: \"hello there\"");
const std::string kInterceptedEnter =
    logged(message::kInterceptedEnter, "Claude.app: \"hello there\"");
const std::string kInterceptedClick =
    logged(message::kInterceptedClick, "Claude.app: \"hello there\"");
const std::string kFoundButton =
    logged(message::kFoundSendButton, "Claude.app", message::kFoundSendButtonTail);
const std::string kBlockedByPolicy =
    logged(message::kBlock, message::kDefaultBlockReason, message::kBlockTail);
const std::string kStaleBlock =
    logged(message::kBlockStale, "30", message::kStaleIn, kClaudeID, message::kBlockStaleTail);
const std::string kClickBlock =
    logged(message::kBlockClick, "Claude.app", message::kBlockClickTail);
const std::string kStaleWouldBlock = logged(message::kWouldBlockStale, "30", message::kStaleIn,
                                            kClaudeID, message::kWouldBlockStaleTail);
const std::string kClickWouldBlock =
    logged(message::kWouldBlockClick, "Claude.app", message::kWouldBlockClickTail);
const std::string kPassingThrough = logged(message::kPassingThrough);

using Setup = std::function<void(Interception&)>;

struct EventCase {
  const char* what;
  Setup setup;
  std::function<EventRecord(Interception&)> event;
  Fate live;
  std::vector<std::string> liveLines;
  std::vector<std::string> observeLines;  // every event passes
};

const Setup nothing = [](Interception&) {};
const Setup emptyComposer = [](Interception& s) { s.composer.set("AXValue", ""); };

class OutcomeSummary : public Interception, public ::testing::WithParamInterface<EventCase> {
 protected:
  Fate play() {
    GetParam().setup(*this);
    return desk.input.inject(GetParam().event(*this));
  }
};

TEST_P(OutcomeSummary, Live) {
  EXPECT_EQ(play(), GetParam().live);
  EXPECT_EQ(log.lines(), GetParam().liveLines);
  EXPECT_EQ(desk.session.notificationsShown().size(), GetParam().live == Fate::deleted ? 1u : 0u)
      << "the user is told of every send held back, and of nothing else";
}

TEST_P(OutcomeSummary, ObserveOnly) {
  start(true);
  EXPECT_EQ(play(), Fate::passed);
  EXPECT_EQ(log.lines(), GetParam().observeLines);
  EXPECT_THAT(daemon.inspections(), IsEmpty());
  EXPECT_THAT(daemon.blocked(), IsEmpty());
  EXPECT_THAT(desk.session.notificationsShown(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Events, OutcomeSummary,
    ::testing::Values(
        EventCase{"own_replayed_keystroke",
                  nothing,
                  [](Interception& s) {
                    auto event = s.returnKey();
                    event.fields[platform::eventField::kEventSourceUserData] = BYPASS_MAGIC;
                    return event;
                  },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"other_marker",
                  nothing,
                  [](Interception& s) {
                    auto event = s.returnKey();
                    event.fields[platform::eventField::kEventSourceUserData] = BYPASS_MAGIC + 1;
                    return event;
                  },
                  Fate::deleted,
                  {kInterceptedReturn, kBlockedByPolicy},
                  {kInterceptedReturn, kPassingThrough}},
        EventCase{"non_target_application",
                  [](Interception& s) {
                    const auto terminal = s.desk.ui.addApplication({"com.apple.Terminal", 9});
                    terminal.focus(terminal.root().add("shell", "AXTextArea").set("AXValue", "ls"));
                    s.desk.ui.bringToFront(terminal);
                  },
                  [](Interception& s) { return s.returnKey(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"no_frontmost_application",
                  [](Interception& s) { s.desk.ui.clearFront(); },
                  [](Interception& s) { return s.returnKey(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"application_without_bundle_identifier",
                  [](Interception& s) {
                    s.desk.ui.bringToFront(s.desk.ui.addApplication({std::nullopt, 12}));
                  },
                  [](Interception& s) { return s.returnKey(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"other_key",
                  nothing,
                  [](Interception&) { return sim::keyDown(0); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"keypad_enter_is_a_send",
                  nothing,
                  [](Interception&) { return sim::keyDown(platform::keyCode::kKeypadEnter); },
                  Fate::deleted,
                  {kInterceptedEnter, kBlockedByPolicy},
                  {kInterceptedEnter, kPassingThrough}},
        EventCase{"keypad_enter_composer_stale",
                  [](Interception& s) {
                    emptyComposer(s);
                    s.composerLastSeen(30.5);
                  },
                  [](Interception&) { return sim::keyDown(platform::keyCode::kKeypadEnter); },
                  Fate::deleted,
                  {kStaleBlock},
                  {kStaleWouldBlock}},
        EventCase{"return_composer_readable",
                  nothing,
                  [](Interception& s) { return s.returnKey(); },
                  Fate::deleted,
                  {kInterceptedReturn, kBlockedByPolicy},
                  {kInterceptedReturn, kPassingThrough}},
        EventCase{"shift_return_is_return",
                  nothing,
                  [](Interception& s) {
                    return s.returnKey(platform::eventFlag::kShift | platform::eventFlag::kCommand);
                  },
                  Fate::deleted,
                  {kInterceptedReturn, kBlockedByPolicy},
                  {kInterceptedReturn, kPassingThrough}},
        EventCase{"return_composer_unreadable_nothing_known",
                  emptyComposer,
                  [](Interception& s) { return s.returnKey(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"return_composer_unreadable_30s",
                  [](Interception& s) {
                    emptyComposer(s);
                    s.composerLastSeen(30);
                  },
                  [](Interception& s) { return s.returnKey(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"return_composer_unreadable_over_30s",
                  [](Interception& s) {
                    emptyComposer(s);
                    s.composerLastSeen(30.5);
                  },
                  [](Interception& s) { return s.returnKey(); },
                  Fate::deleted,
                  {kStaleBlock},
                  {kStaleWouldBlock}},
        EventCase{"return_in_another_field_first_seen_unmatched_long_ago",
                  [](Interception& s) {
                    s.claude.focus(s.window.add("search", "AXTextField").set("AXValue", "q"));
                    s.context().firstSeenUnmatched[std::string(kClaudeID)] =
                        s.desk.clock.now() - Seconds{31};
                  },
                  [](Interception& s) { return s.returnKey(); },
                  Fate::deleted,
                  {kStaleBlock},
                  {kStaleWouldBlock}},
        EventCase{"click_composer_readable_no_button",
                  [](Interception& s) { s.sendButton.remove(); },
                  [](Interception& s) { return s.clickOnSend(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"click_inside_send_button",
                  nothing,
                  [](Interception& s) { return s.clickOnSend(); },
                  Fate::deleted,
                  {kFoundButton, kInterceptedClick, kBlockedByPolicy},
                  {kFoundButton, kInterceptedClick, kPassingThrough}},
        EventCase{"click_elsewhere",
                  nothing,
                  [](Interception& s) { return s.clickElsewhere(); },
                  Fate::passed,
                  {kFoundButton},
                  {kFoundButton}},
        EventCase{"click_inside_cached_button_composer_unreadable",
                  [](Interception& s) {
                    emptyComposer(s);
                    s.cacheSendButton();
                  },
                  [](Interception& s) { return s.clickOnSend(); },
                  Fate::deleted,
                  {kClickBlock},
                  {kClickWouldBlock}},
        EventCase{"click_elsewhere_composer_unreadable",
                  [](Interception& s) {
                    emptyComposer(s);
                    s.cacheSendButton();
                  },
                  [](Interception& s) { return s.clickElsewhere(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"click_composer_unreadable_nothing_cached",
                  emptyComposer,
                  [](Interception& s) { return s.clickOnSend(); },
                  Fate::passed,
                  {},
                  {}},
        EventCase{"click_cached_button_gone_composer_unreadable",
                  [](Interception& s) {
                    emptyComposer(s);
                    s.cacheSendButton();
                    s.sendButton.remove();
                  },
                  [](Interception& s) { return s.clickOnSend(); },
                  Fate::passed,
                  {},
                  {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Interception, AKeystrokeThatIsNotASendCostsOneFrontmostQuery) {
  desk.input.inject(sim::keyDown(0));
  const auto terminal = desk.ui.addApplication({"com.apple.Terminal", 9});
  desk.ui.bringToFront(terminal);
  desk.input.inject(returnKey());
  EXPECT_THAT(desk.trace.lines(), ElementsAre("frontmost application", "frontmost application"));
}

TEST_F(Interception, AnAllowedReturnIsReplayedAndPassesTheTapUntouched) {
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  EXPECT_EQ(desk.input.inject(returnKey()), Fate::deleted);
  desk.loop.settle();
  EXPECT_THAT(log.lines(), ElementsAre(kInterceptedReturn, logged(message::kAllow)));
  const auto delivered = desk.input.delivered();
  ASSERT_EQ(delivered.size(), 2u) << "the replayed key-down and key-up, not the original";
  EXPECT_EQ(delivered[0].fields.at(platform::eventField::kEventSourceUserData), BYPASS_MAGIC);
  EXPECT_EQ(daemon.inspections().size(), 1u);
}

TEST_F(Interception, AnAllowedClickIsReplayedAsAReturnKeypress) {
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  EXPECT_EQ(desk.input.inject(clickOnSend()), Fate::deleted);
  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event.type, platform::eventType::kKeyDown);
  EXPECT_EQ(posted[0].event.fields.at(platform::eventField::kKeyboardEventKeycode), RETURN_KEYCODE);
}

// Whole sends on the desktop: what the user does, what the companion does, what the
// application finally sends.
TEST_F(Interception, AnAllowedKeypadEnterIsReplayedAsKeypadEnterAndSends) {
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  EXPECT_EQ(desk.input.key(platform::keyCode::kKeypadEnter), Fate::deleted);
  desk.loop.settle();
  EXPECT_THAT(log.lines(), ElementsAre(kInterceptedEnter, logged(message::kAllow)));
  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event.fields.at(platform::eventField::kKeyboardEventKeycode),
            platform::keyCode::kKeypadEnter);
  EXPECT_THAT(desk.applications.sent(),
              ElementsAre(sim::SentMessage{std::string(kClaudeID), "hello there"}));
  EXPECT_THAT(desk.transcript.lines(),
              ::testing::Contains("[desktop] com.anthropic.claudefordesktop received Enter"));
}

TEST_F(Interception, AnAllowedSendGoesOutAsTheUserWroteIt) {
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  EXPECT_EQ(desk.input.key(RETURN_KEYCODE), Fate::deleted);
  desk.loop.settle();
  EXPECT_THAT(desk.applications.sent(),
              ElementsAre(sim::SentMessage{std::string(kClaudeID), "hello there"}));
  EXPECT_EQ(composer.text("AXValue"), "");
}

TEST_F(Interception, AMaskedSendGoesOutMasked) {
  daemon.answer(InspectResult{"mask", "hello [NAME_1]", std::nullopt});
  desk.input.click(centreOf(kSendFrame));
  desk.loop.settle();
  EXPECT_THAT(desk.applications.sent(),
              ElementsAre(sim::SentMessage{std::string(kClaudeID), "hello [NAME_1]"}));
}

TEST_F(Interception, ABlockedSendNeverLeavesAndTheTextStays) {
  desk.input.key(RETURN_KEYCODE);
  desk.input.click(centreOf(kSendFrame));
  desk.loop.settle();
  EXPECT_THAT(desk.applications.sent(), IsEmpty());
  EXPECT_EQ(composer.text("AXValue"), "hello there");
  EXPECT_EQ(daemon.inspections().size(), 2u);
}

TEST_F(Interception, ASendThatCannotBeDecidedStaysSuppressedAndNothingEscapes) {
  daemon.throwOnInspect(std::runtime_error("out of memory"));
  const std::string failed = logged(message::kDecisionFailed) + "out of memory";
  EXPECT_EQ(desk.input.inject(returnKey()), Fate::deleted);
  EXPECT_EQ(desk.input.inject(clickOnSend()), Fate::deleted);
  EXPECT_THAT(log.lines(),
              ElementsAre(kInterceptedReturn, failed, kFoundButton, kInterceptedClick, failed));
  EXPECT_THAT(desk.input.posted(), IsEmpty());
  EXPECT_THAT(desk.session.notificationsShown(), ElementsAre(notice::undecided()));
  EXPECT_EQ(composer.text("AXValue"), "hello there");
}

TEST_F(Interception, AnAllowedShiftReturnIsReplayedWithShiftAndAddsALineBreak) {
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  EXPECT_EQ(desk.input.key(RETURN_KEYCODE, platform::eventFlag::kShift), Fate::deleted);
  desk.loop.settle();
  EXPECT_THAT(log.lines(), ElementsAre(kInterceptedReturn, logged(message::kAllow)));
  const auto posted = desk.input.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event.flags, platform::eventFlag::kShift)
      << "made from the HID system state while Shift was held";
  EXPECT_THAT(desk.applications.sent(), IsEmpty());
  EXPECT_EQ(composer.text("AXValue"), "hello there\n");
  EXPECT_THAT(
      desk.transcript.lines(),
      ::testing::Contains("[desktop] com.anthropic.claudefordesktop received Return shift"));
}

TEST_F(Interception, EveryReadableClickMarksTheComposerSeen) {
  desk.loop.advance(Seconds{5});
  const auto clickedAt = desk.clock.now();
  desk.input.inject(clickElsewhere());
  EXPECT_EQ(context().lastComposerMatch.at(std::string(kClaudeID)), clickedAt);
}

TEST_F(Interception, ObserveOnlyStillRecordsWhatItSees) {
  start(true);
  desk.loop.advance(Seconds{3});
  const auto clickedAt = desk.clock.now();
  desk.input.inject(clickOnSend());
  EXPECT_EQ(context().sendButtons.size(), 1u);
  EXPECT_EQ(context().lastComposerMatch.at(std::string(kClaudeID)), clickedAt);
}

TEST_F(Interception, ADisabledTapIsReEnabledAndTheNotificationPasses) {
  for (const auto notification :
       {platform::eventType::kTapDisabledByTimeout, platform::eventType::kTapDisabledByUserInput}) {
    desk.input.disableTap(notification);
    EXPECT_TRUE(desk.input.tapEnabled());
  }
  EXPECT_THAT(log.lines(),
              ElementsAre(logged(message::kTapReEnabled), logged(message::kTapReEnabled)));
  EXPECT_EQ(desk.trace.count("enable tap"), 2u);
}

TEST_F(Interception, WithoutATapTheNotificationIsStillLogged) {
  context().tap.reset();
  desk.input.disableTap(platform::eventType::kTapDisabledByTimeout);
  EXPECT_FALSE(desk.input.tapEnabled());
  EXPECT_THAT(log.lines(), ElementsAre(logged(message::kTapReEnabled)));
}

}  // namespace
}  // namespace ml::companion
