#include "control-plane/service/inspection_service.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control-plane/service/admin_queries.h"
#include "control-plane/service/log_lines.h"
#include "tests/support/captured_log.h"

namespace ml::cp {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// A service on an in-memory database, with a clock the test moves; what it keeps is read back as
// the administrators read it.
class InspectionServiceTest : public ::testing::Test {
 protected:
  endpoint::InspectResponse inspect(std::string_view agent, std::string prompt,
                                    std::string conversation = "c1") {
    return service_.inspect(agent, {std::move(prompt), "com.app", "", conversation, "", "uihook"});
  }

  Result<std::optional<endpoint::UnmaskResponse>> unmask(std::string_view agent, std::string token,
                                                         std::string text) {
    return service_.unmask(agent, {std::move(token), std::move(text)});
  }
  // The restored text; nothing for a token the service does not know for this agent.
  std::optional<std::string> restoredText(std::string_view agent, std::string token,
                                          std::string text) {
    const auto restored = unmask(agent, std::move(token), std::move(text));
    EXPECT_TRUE(restored.ok()) << restored.error().text;
    if (!restored.ok() || !*restored) return std::nullopt;
    return (*restored)->Text;
  }

  static const Detectors& detectors() {
    static const Detectors instance;
    return instance;
  }

  UnixSeconds now_ = 1'000'000;
  std::unique_ptr<Storage> storage_ = std::move(Storage::open(":memory:").value());
  testing::CapturedLog log_;
  const Logger logger_{log_};
  InspectionWriter pendingInspections_{*storage_, logger_};
  InspectionService service_{detectors(),
                             Policy(),
                             *storage_,
                             pendingInspections_,
                             std::chrono::seconds(60),
                             logger_,
                             [this] { return now_; }};
  AdminQueries queries_{*storage_, pendingInspections_, [this] { return now_; }};
};

TEST_F(InspectionServiceTest, MasksAndRestoresForTheOwningAgentOnly) {
  const auto masked = inspect("alice", "mail a@example.com or call +44 20 7946 0958");
  EXPECT_EQ(masked.Action, "mask");
  EXPECT_EQ(masked.MaskedPrompt, "mail [EMAIL_1] or call [PHONE_1]");
  EXPECT_EQ(masked.RiskLevel, "medium");
  EXPECT_THAT(masked.Entities, ElementsAre("email", "phone"));

  EXPECT_EQ(restoredText("alice", masked.MappingToken, "Done: [EMAIL_1], [PHONE_1]."),
            "Done: a@example.com, +44 20 7946 0958.");
  EXPECT_EQ(restoredText("mallory", masked.MappingToken, "[EMAIL_1]"), std::nullopt);
}

TEST_F(InspectionServiceTest, ACredentialBesidePersonalDataBlocksWhateverTheOrder) {
  const std::string email = "Mail ada@example.com the report.";
  const std::string dsn = "DATABASE_URL=postgres://app:Tr0ub4dor-3@db.internal/orders";
  for (const auto& prompt : {email + "\n" + dsn, dsn + "\n" + email}) {
    const auto verdict = inspect("alice", prompt);
    EXPECT_EQ(verdict.Action, "block") << prompt;
    EXPECT_EQ(verdict.MaskedPrompt, "") << "nothing masked goes out";
    EXPECT_THAT(verdict.Entities, ElementsAre("password", "email"));
  }
}

TEST_F(InspectionServiceTest, EveryCopyOfAFoundValueIsMasked) {
  const auto masked =
      inspect("alice", "SSN: 219-09-9999\nPlease check it.\nRepeat: 219-09-9999 for the form");
  EXPECT_EQ(masked.Action, "mask");
  EXPECT_EQ(masked.MaskedPrompt, "SSN: [SSN_1]\nPlease check it.\nRepeat: [SSN_1] for the form");
}

TEST(CutToFit, KeepsWhatFitsWholeCharactersAndMarksTheCut) {
  EXPECT_EQ(cutToFit("short", 16), "short");
  EXPECT_EQ(cutToFit(std::string(16, 'a'), 16), std::string(16, 'a'));
  const std::string cut = cutToFit(std::string(40, 'a'), 24);
  EXPECT_EQ(cut, "aaaaaaa…[33 bytes cut]");
  EXPECT_LE(cut.size(), 24u);
  // "é" is two bytes: a cut that would split one keeps it out whole.
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "é";
  EXPECT_EQ(cutToFit(accents, 26), "éééé…[32 bytes cut]");
}

TEST_F(InspectionServiceTest, AnAlertIsStoredWithinItsBounds) {
  ASSERT_TRUE(service_.alert("alice", {std::string(5000, 'x'), std::string(9'000'000, '<')}));
  const auto alerts = storage_->recentAlerts(10);
  ASSERT_TRUE(alerts.ok());
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_LE(alerts->front().app.size(), kMaxAlertAppBytes);
  EXPECT_LE(alerts->front().message.size(), kMaxAlertMessageBytes);
  EXPECT_TRUE(alerts->front().message.ends_with(" bytes cut]"));
}

// A database that can grow no more, as on a full disk: allows still go out, and a mask, whose
// values could never be restored, blocks with a reason.
TEST(InspectionServiceOnAFullDatabase, AnswersEveryPromptAndBlocksWhatItCannotMask) {
  const Detectors detectors;
  auto storage = std::move(Storage::open(":memory:", 64 << 10).value());
  testing::CapturedLog log;
  const Logger logger(log);
  InspectionWriter pendingInspections(*storage, logger);
  InspectionService service(detectors, Policy(), *storage, pendingInspections,
                            std::chrono::seconds(60), logger, [] { return 1; });
  // Alerts of ever smaller sizes fill the pages and then the room left in them.
  for (const std::size_t size : {kMaxAlertMessageBytes, 512ul, 64ul, 8ul, 1ul}) {
    bool full = false;
    for (int i = 0; i < 10'000 && !full; ++i) {
      full = !service.alert("alice", {"a", std::string(size, 'x')}).ok();
    }
    ASSERT_TRUE(full) << "the database filled up with alerts of " << size << " bytes";
  }

  // The inspections' own pages fill last; every verdict still goes out.
  for (int i = 0; i < 10'000 && pendingInspections.unrecorded() == 0; ++i) {
    ASSERT_EQ(service.inspect("alice", {"hello", "com.app", "", "c1", "", "uihook"}).Action,
              "allow");
    pendingInspections.write();
  }
  ASSERT_EQ(pendingInspections.unrecorded(), 1u);

  // The masks' tables fill what room their pages have left; then a mask cannot be stored.
  endpoint::InspectResponse masked;
  for (int i = 0; i < 10'000 && masked.Action != "block"; ++i) {
    const std::string conversation = "c" + std::to_string(i);
    masked = service.inspect("alice", {"mail " + conversation + "@example.com", "com.app", "",
                                       conversation, "", "uihook"});
    ASSERT_NE(masked.Action, "allow");
  }
  EXPECT_EQ(masked.Action, "block");
  EXPECT_EQ(masked.Message, message::kMaskNotStoredVerdict);
  EXPECT_EQ(masked.MaskedPrompt, "");
  EXPECT_EQ(masked.MappingToken, "");
  EXPECT_EQ(service.inspect("alice", {"hello", "com.app", "", "c1", "", "uihook"}).Action, "allow");
  pendingInspections.write();
  EXPECT_GT(pendingInspections.unrecorded(), 1u) << "each record that could not be written";
}

TEST_F(InspectionServiceTest, AConversationFullOfMaskedValuesBlocksWhatWouldAddMore) {
  std::string prompt;
  for (std::size_t i = 0; i < kMaxPlaceholdersPerConversation; ++i) {
    prompt += "u" + std::to_string(i) + "@example.com ";
  }
  ASSERT_EQ(inspect("alice", prompt).Action, "mask") << "up to the cap";
  EXPECT_EQ(inspect("alice", "again u7@example.com").Action, "mask") << "a value it holds";
  const auto refused = inspect("alice", "and one more: new@example.com");
  EXPECT_EQ(refused.Action, "block");
  EXPECT_EQ(refused.Message, message::kConversationFullVerdict);
  EXPECT_EQ(refused.MaskedPrompt, "");
  EXPECT_EQ(inspect("alice", "new@example.com", "c2").Action, "mask") << "another conversation";
}

TEST_F(InspectionServiceTest, AMappingExpiresAfterItsTimeToLive) {
  const auto masked = inspect("alice", "mail a@example.com");
  now_ += 59;
  EXPECT_EQ(restoredText("alice", masked.MappingToken, "[EMAIL_1]"), "a@example.com");
  now_ += 1;
  EXPECT_EQ(restoredText("alice", masked.MappingToken, "[EMAIL_1]"), std::nullopt);
  // The conversation starts its numbering afresh once its placeholders are gone.
  EXPECT_EQ(inspect("alice", "mail b@example.com").MaskedPrompt, "mail [EMAIL_1]");
}

TEST_F(InspectionServiceTest, PromptsWithoutAConversationAreNumberedAlone) {
  EXPECT_EQ(inspect("alice", "a@example.com", "").MaskedPrompt, "[EMAIL_1]");
  EXPECT_EQ(inspect("alice", "b@example.com", "").MaskedPrompt, "[EMAIL_1]");
  EXPECT_EQ(inspect("bob", "c@example.com").MaskedPrompt, "[EMAIL_1]");
  EXPECT_EQ(inspect("alice", "d@example.com").MaskedPrompt, "[EMAIL_1]");
  EXPECT_EQ(inspect("alice", "e@example.com d@example.com").MaskedPrompt, "[EMAIL_2] [EMAIL_1]");
}

TEST_F(InspectionServiceTest, APromptWithoutAConversationDoesNotStoreItsMappingToken) {
  const auto masked = inspect("alice", "mail a@example.com", "");
  const auto underTheToken =
      storage_->conversationState("alice", masked.MappingToken, {"a@example.com"}, now_);
  ASSERT_TRUE(underTheToken.ok());
  EXPECT_TRUE(underTheToken->known.empty() && underTheToken->lastNumbers.empty())
      << "the token in the clear keys nothing";
  EXPECT_EQ(restoredText("alice", masked.MappingToken, "[EMAIL_1]"), "a@example.com");
}

// The records are written in batches, off the answer's path; a read shows every verdict given.
TEST_F(InspectionServiceTest, RecordsEveryVerdictWithoutItsPromptAndShowsItAtOnce) {
  inspect("alice", "plain question");
  inspect("alice", "mail a@example.com");
  inspect("bob", "key AKIAZ3MHGQW7XPL5RT2N");
  const auto buckets = queries_.inspectionsOverTime(0, 3600);
  ASSERT_TRUE(buckets.ok());
  EXPECT_THAT(*buckets, ElementsAre(Field(&InspectionBucket::action, "allow"),
                                    Field(&InspectionBucket::action, "block"),
                                    Field(&InspectionBucket::action, "mask")));
  inspect("carol", "mail b@example.com");
  EXPECT_THAT(*queries_.kindCounts(0), ElementsAre(Field(&KindCount::kind, "email"),
                                                   Field(&KindCount::kind, "aws_access_key")));
  EXPECT_THAT(*queries_.agents(),
              ElementsAre(Field(&AgentSeen::agent, "alice"), Field(&AgentSeen::agent, "bob"),
                          Field(&AgentSeen::agent, "carol")));
}

// ---- Incidents ---------------------------------------------------------------------------------

TEST_F(InspectionServiceTest, AVerdictThatHoldsSomethingBackIsAnIncidentWithItsRiskAndKinds) {
  inspect("alice", "plain question");
  inspect("alice", "mail a@example.com");
  inspect("bob", "key AKIAZ3MHGQW7XPL5RT2N");
  const auto page = queries_.incidents({}, std::nullopt, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->incidents.size(), 2u);
  EXPECT_EQ(page->incidents[0].agent, "bob");
  EXPECT_EQ(page->incidents[0].action, "block");
  EXPECT_EQ(page->incidents[0].riskLevel, "high");
  EXPECT_THAT(page->incidents[0].kinds, ElementsAre("aws_access_key"));
  EXPECT_EQ(page->incidents[0].reason, "policy");
  EXPECT_EQ(page->incidents[1].riskLevel, "medium");
  EXPECT_EQ(page->incidents[1].app, "com.app");
}

struct ReportCase {
  const char* what;
  std::string time;
  UnixSeconds kept;  // relative to the service's clock
};

class BlockedReports : public InspectionServiceTest,
                       public ::testing::WithParamInterface<ReportCase> {};

// The clock stands at 2026-03-01T09:30:00Z.
TEST_P(BlockedReports, AreBlockIncidentsAtTheirTimeWhenItIsBelievable) {
  now_ = 1'772'357'400;
  ASSERT_TRUE(service_.blocked(
      "alice", {"com.anthropic.claudefordesktop", "composer_unreadable", GetParam().time}));
  const auto page = queries_.incidents({}, std::nullopt, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->incidents.size(), 1u);
  const auto& incident = page->incidents[0];
  EXPECT_EQ(incident.time, now_ + GetParam().kept);
  EXPECT_EQ(incident.agent, "alice");
  EXPECT_EQ(incident.action, "block");
  EXPECT_EQ(incident.reason, "composer_unreadable");
  EXPECT_TRUE(incident.kinds.empty() && incident.riskLevel.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedReports,
    ::testing::Values(ReportCase{"now", "2026-03-01T09:30:00Z", 0},
                      ReportCase{"an_hour_ago", "2026-03-01T08:30:00Z", -3600},
                      ReportCase{"a_week_ago", "2026-02-22T09:30:00Z", -7 * 24 * 3600},
                      ReportCase{"longer_ago", "2026-02-22T09:29:59Z", 0},
                      ReportCase{"ahead_of_the_clock", "2026-03-01T09:30:01Z", 0},
                      ReportCase{"at_the_epoch", "1970-01-01T00:00:32Z", 0},
                      ReportCase{"without_a_time", "", 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(InspectionServiceTest, ABlockedReportNeedsAKnownReasonAndAWellFormedTime) {
  struct Refused {
    endpoint::BlockedSendReport report;
    std::string error;
  };
  const Refused refused[] = {
      {{"com.app", "policy", ""}, fmt::format(message::kUnknownReason, "policy")},
      {{"com.app", "", ""}, fmt::format(message::kUnknownReason, "")},
      {{"com.app", "no_verdict", "2026-02-30T10:00:00Z"}, std::string(message::kWantRfc3339)},
      {{"com.app", "no_verdict", "2026-03-01T09:30:00+01:00"}, std::string(message::kWantRfc3339)},
      {{"com.app", "no_verdict", "1772357400"}, std::string(message::kWantRfc3339)},
  };
  for (const auto& [report, error] : refused) {
    const auto kept = service_.blocked("alice", report);
    ASSERT_FALSE(kept.ok()) << report.Reason << " " << report.Time;
    EXPECT_EQ(kept.error(), (Error{ErrorKind::malformed, error}));
  }
  EXPECT_EQ(queries_.incidents({}, std::nullopt, 10)->total, 0);
}

TEST_F(InspectionServiceTest, ABlockedReportsApplicationIsCutAsAnAlertsIs) {
  ASSERT_TRUE(service_.blocked("alice", {std::string(5000, 'x'), "no_verdict", ""}));
  const auto page = queries_.incidents({}, std::nullopt, 10);
  ASSERT_EQ(page->incidents.size(), 1u);
  EXPECT_LE(page->incidents[0].app.size(), kMaxAlertAppBytes);
}

}  // namespace
}  // namespace ml::cp
