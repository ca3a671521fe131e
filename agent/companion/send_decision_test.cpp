#include "agent/companion/send_decision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/companion/blocked_sends.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/testing/send_scene.h"
#include "agent/companion/user_notice.h"
#include "protocol/endpoint_records.h"

namespace ml::companion {
namespace {

using platform::AXError;
using ::testing::ElementsAre;
using testing::FakeDaemon;
using ::testing::IsEmpty;
using testing::logged;

constexpr std::string_view kDraft = "hello there";

class Decision : public testing::SendScene {
 protected:
  void decide(std::int64_t sendKey = RETURN_KEYCODE) {
    decideAndAct(services, testing::kClaudeLabel, std::string(testing::kClaudeID), handle(composer),
                 std::string(kDraft), sendKey, context());
  }
  // The key code and marker of each posted event, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> postedKeys() {
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    for (const auto& posted : desk.input.posted()) {
      EXPECT_EQ(posted.location, platform::TapLocation::session);
      EXPECT_EQ(posted.event.fields.at(sim::kSourceStateField),
                static_cast<std::int64_t>(platform::EventSourceState::hidSystem));
      keys.emplace_back(posted.event.fields.at(platform::eventField::kKeyboardEventKeycode),
                        posted.event.fields.at(platform::eventField::kEventSourceUserData));
    }
    return keys;
  }

  // The conversation the companion keeps for the application.
  std::string conversationOf(std::string_view bundleID) {
    return context().conversationIds.at(std::string(bundleID));
  }

  Services services{desk.platform(), daemon, log, companion->settings()};
};

const std::vector<std::pair<std::int64_t, std::int64_t>> replayed{{36, BYPASS_MAGIC},
                                                                  {36, BYPASS_MAGIC}};

const std::string kFailClosed = logged(message::kFailClosed);

std::string blockLine(std::string_view reason) {
  return logged(message::kBlock, reason, message::kBlockTail);
}

struct VerdictCase {
  const char* what;
  Result<InspectResult> verdict;
  std::string line;
  bool replays;
  std::string composerAfter;
  std::vector<platform::Notification> told;
};

class Verdicts : public Decision, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, AreCarriedOut) {
  daemon.answer(GetParam().verdict);
  decide();
  EXPECT_THAT(daemon.inspections(), ElementsAre(FakeDaemon::Inspection{
                                        std::string(testing::kClaudeID),
                                        conversationOf(testing::kClaudeID), std::string(kDraft)}));
  EXPECT_THAT(log.lines(), ElementsAre(GetParam().line));
  EXPECT_EQ(postedKeys(), GetParam().replays ? replayed : decltype(replayed){});
  EXPECT_EQ(composer.text("AXValue"), GetParam().composerAfter);
  EXPECT_EQ(desk.session.notificationsShown(), GetParam().told);
  EXPECT_EQ(daemon.blocked().size(), GetParam().line == kFailClosed ? 1u : 0u)
      << "a send held back without a verdict is reported, and no other";
}

const std::vector<platform::Notification> kToldUnreachable{notice::daemonUnreachable()};

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    ::testing::Values(
        VerdictCase{"allow",
                    InspectResult{"allow", "ignored", std::nullopt},
                    logged(message::kAllow),
                    true,
                    std::string(kDraft),
                    {}},
        VerdictCase{"mask",
                    InspectResult{"mask", "hello [NAME_1]", "Sensitive data masked: person_name"},
                    logged(message::kMask),
                    true,
                    "hello [NAME_1]",
                    {notice::masked("Sensitive data masked: person_name")}},
        VerdictCase{"mask_without_masked_text",
                    InspectResult{"mask", std::nullopt, std::nullopt},
                    logged(message::kMask),
                    true,
                    std::string(kDraft),
                    {notice::masked(std::nullopt)}},
        VerdictCase{"mask_to_nothing",
                    InspectResult{"mask", "", std::nullopt},
                    logged(message::kMask),
                    true,
                    "",
                    {notice::masked(std::nullopt)}},
        VerdictCase{"block",
                    InspectResult{"block", std::nullopt, "contains a secret"},
                    blockLine("contains a secret"),
                    false,
                    std::string(kDraft),
                    {notice::blocked("contains a secret")}},
        VerdictCase{"block_without_message",
                    InspectResult{"block", std::nullopt, std::nullopt},
                    blockLine(message::kDefaultBlockReason),
                    false,
                    std::string(kDraft),
                    {notice::blocked(std::nullopt)}},
        VerdictCase{"block_with_empty_message",
                    InspectResult{"block", std::nullopt, ""},
                    blockLine(""),
                    false,
                    std::string(kDraft),
                    {notice::blocked("")}},
        VerdictCase{"daemon_unreachable", Error{ErrorKind::unreachable, "connect: refused"},
                    kFailClosed, false, std::string(kDraft), kToldUnreachable},
        VerdictCase{"reply_timed_out", Error{ErrorKind::timeout, "no reply"}, kFailClosed, false,
                    std::string(kDraft), kToldUnreachable},
        VerdictCase{"reply_malformed", Error{ErrorKind::malformed, "no action"}, kFailClosed, false,
                    std::string(kDraft), kToldUnreachable},
        VerdictCase{"action_in_other_case", InspectResult{"Allow", std::nullopt, std::nullopt},
                    kFailClosed, false, std::string(kDraft), kToldUnreachable},
        VerdictCase{"unknown_action", InspectResult{"review", "x", "y"}, kFailClosed, false,
                    std::string(kDraft), kToldUnreachable},
        VerdictCase{"empty_action", InspectResult{"", std::nullopt, std::nullopt}, kFailClosed,
                    false, std::string(kDraft), kToldUnreachable}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Decision, EveryInspectionOfAnApplicationCarriesItsOneConversation) {
  daemon.answer(InspectResult{"block", std::nullopt, std::nullopt});
  decide();
  decide();
  decideAndAct(services, "ChatGPT.app (Codex)", "com.openai.codex", handle(composer), "other",
               RETURN_KEYCODE, context());
  const auto asked = daemon.inspections();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].conversationID, conversationOf(testing::kClaudeID));
  EXPECT_EQ(asked[1].conversationID, conversationOf(testing::kClaudeID));
  EXPECT_EQ(asked[2].app, "com.openai.codex");
  EXPECT_EQ(asked[2].conversationID, conversationOf("com.openai.codex"));
  EXPECT_NE(asked[2].conversationID, asked[0].conversationID);
}

TEST_F(Decision, AMaskIsWrittenBeforeTheReplayIsPosted) {
  daemon.answer(InspectResult{"mask", "masked", std::nullopt});
  decide();
  const auto trace = desk.trace.lines();
  const auto write = std::find(trace.begin(), trace.end(), "set AXValue composer");
  const auto post = std::find(trace.begin(), trace.end(), "post event 10 at 1");
  EXPECT_LT(write, post);
  EXPECT_THAT(std::vector<std::string>(trace.end() - 3, trace.end()),
              ElementsAre("post event 10 at 1", "post event 11 at 1", "add notification"))
      << "key-down and key-up back to back, then the user is told";
}

// A mask that the composer did not take is not sent: the replay would send the text that was
// to be masked.
struct RewriteCase {
  const char* what;
  std::function<void(const sim::Node&)> refuse;
  std::string composerAfter;
};

class UnwrittenMask : public Decision, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(UnwrittenMask, LeavesTheSendSuppressed) {
  GetParam().refuse(composer);
  daemon.answer(InspectResult{"mask", "hello [NAME_1]", std::nullopt});
  decide();
  EXPECT_THAT(log.lines(), ElementsAre(logged(message::kMask), logged(message::kRewriteFailed)));
  EXPECT_THAT(desk.input.posted(), IsEmpty());
  EXPECT_THAT(desk.session.notificationsShown(), ElementsAre(notice::notMasked()));
  EXPECT_EQ(composer.text("AXValue"), GetParam().composerAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwrittenMask,
    ::testing::Values(
        RewriteCase{"refused",
                    [](const sim::Node& c) { c.failWrites("AXValue", AXError::cannotComplete); },
                    std::string(kDraft)},
        RewriteCase{"unreadable_after_the_write",
                    [](const sim::Node& c) { c.failReads("AXValue", AXError::cannotComplete); },
                    "hello [NAME_1]"},
        RewriteCase{"element_gone", [](const sim::Node& c) { c.remove(); }, std::string(kDraft)},
        RewriteCase{"taken_and_ignored", [](const sim::Node& c) { c.ignoreWrites("AXValue"); },
                    std::string(kDraft)}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Decision, SendsHeldBackWhileTheDaemonIsDownAreReportedWithTheirTimesOnceItAnswers) {
  daemon.takeBlockedReports(false);
  for (int second : {90, 95}) {
    desk.clock.advanceTo(platform::WallTime(platform::Seconds(second)));
    decide();
  }
  EXPECT_THAT(daemon.blocked(), IsEmpty());
  EXPECT_EQ(context().waitingBlockReports.size(), 2u);

  daemon.takeBlockedReports(true);
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  desk.clock.advanceTo(platform::WallTime(platform::Seconds(200)));
  decide();
  const std::string claude(testing::kClaudeID), noVerdict(endpoint::blockedReason::kNoVerdict);
  EXPECT_THAT(daemon.blocked(),
              ElementsAre(FakeDaemon::Blocked{claude, noVerdict, "1970-01-01T00:01:30Z"},
                          FakeDaemon::Blocked{claude, noVerdict, "1970-01-01T00:01:35Z"}));
  EXPECT_THAT(context().waitingBlockReports, IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre(kFailClosed, kFailClosed, logged(message::kAllow)))
      << "reports add no line of their own";
}

TEST_F(Decision, AtMostTheNewestReportsWaitForTheDaemon) {
  daemon.takeBlockedReports(false);
  for (std::size_t send = 0; send <= kMaxWaitingBlockReports; ++send) {
    desk.clock.advanceTo(platform::WallTime(platform::Seconds(static_cast<double>(send))));
    decide();
  }
  ASSERT_EQ(context().waitingBlockReports.size(), kMaxWaitingBlockReports);
  EXPECT_EQ(context().waitingBlockReports.front().time, "1970-01-01T00:00:01Z")
      << "the oldest went";
}

TEST_F(Decision, KeyEventsThatCannotBeMadeAreNotPosted) {
  daemon.answer(InspectResult{"allow", std::nullopt, std::nullopt});
  for (const bool keyDown : {false, true}) {
    desk.input.failKeyboardEvents(keyDown);
    decide();
  }
  EXPECT_THAT(desk.input.posted(), IsEmpty());
  EXPECT_EQ(log.lines().size(), 2u) << "one allow line each, and nothing about the replay";
}

}  // namespace
}  // namespace ml::companion
