/*
 * Exercises Storage against a real SQLite file in a temporary directory, covering mapping tokens
 * and placeholders, grouped alerts, inspection records and the incidents read back from them.
 * Times are small integers passed as arguments, so expiry and retention depend on the numbers in a
 * test and not on a clock. The fixture's save() chains conversationState, ConversationPlaceholders
 * and saveMapping, while open() uses one fixed path, cp.db. Because of that fixed path, a test can
 * write an older schema with raw sqlite3 calls and let open() migrate it, or close the database
 * and open it again to see what was kept.
 */
#include "control-plane/service/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "tests/support/temp_dir.h"

namespace ml::cp {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A value to mask. The kind decides the placeholder's label and each label counts on its own, so a
// first email becomes [EMAIL_1] and a first paymentCard [CARD_1].
struct Value {
  Kind kind;
  std::string text;
};

// GoogleTest builds a new fixture object for each test, so no database exists until the test calls
// open() or creates the file itself.
class StorageTest : public ::testing::Test {
 protected:
  // Masks the values as the service does: reads what the conversation knows of them, numbers
  // the new ones and saves them under the token.
  static Result<void> save(Storage& storage, std::string_view conversation,
                           const TokenDigest& token, const std::vector<Value>& values,
                           UnixSeconds expiresAt, UnixSeconds now = 1) {
    // These are views into the strings of `values`, which the caller keeps alive for the whole
    // call.
    std::vector<std::string_view> texts;
    for (const auto& value : values) texts.push_back(value.text);
    // The agent is fixed to alice, so a test that asks as bob checks ownership. Reading at `now`
    // matters too: a conversation already expired by then comes back empty, and numbering starts
    // again at 1.
    auto state = storage.conversationState("alice", conversation, texts, now);
    if (!state) return state.error();
    ConversationPlaceholders placeholders(std::move(state.value()));
    // The returned placeholder is not needed here. The call is made for its effect on
    // `placeholders`, which saveMapping then writes.
    for (const auto& value : values) placeholders.placeholderFor(value.kind, value.text);
    return storage.saveMapping("alice", conversation, token, placeholders, now, expiresAt);
  }

  // Uses EXPECT because GoogleTest's ASSERT macros return without a value and do not compile in a
  // function that returns one. Tests that open twice destroy the first Storage beforehand, so the
  // second open really starts from the file.
  std::unique_ptr<Storage> open() {
    auto storage = Storage::open(dir_ / "cp.db");
    EXPECT_TRUE(storage.ok()) << storage.error().text;
    return std::move(storage.value());
  }

  testing::TempDir dir_;
  // Storage is handed the digest, not the token text. The mappings table holds it as hex, which
  // the migration test below relies on when it inserts a row by hand.
  const TokenDigest token_ = digestOf("mapping-token").value();
};

// Two tokens share c1 and expire at 100 and 200. The value in c2 is also numbered [EMAIL_1], since
// numbers belong to a conversation, and must not show up among c1's entries.
TEST_F(StorageTest, AMappingReachesItsConversationForItsOwnerUntilItExpires) {
  auto storage = open();
  ASSERT_TRUE(save(*storage, "c1", token_, {{Kind::email, "a@x.io"}}, 100));
  ASSERT_TRUE(save(*storage, "c1", digestOf("second").value(), {{Kind::email, "b@x.io"}}, 200));
  ASSERT_TRUE(save(*storage, "c2", digestOf("other").value(), {{Kind::email, "z@x.io"}}, 200));

  const auto entries = storage->resolveMapping("alice", token_, 50);
  ASSERT_TRUE(entries.ok());
  ASSERT_TRUE(entries->has_value());
  EXPECT_THAT(**entries, UnorderedElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"},
                                              PlaceholderEntry{"[EMAIL_2]", "b@x.io"}));
  // A foreign, unknown or expired token is a successful result holding nullopt, not an error, so
  // the three look alike to the caller.
  EXPECT_EQ(*storage->resolveMapping("bob", token_, 50), std::nullopt);
  EXPECT_EQ(*storage->resolveMapping("alice", digestOf("never given").value(), 50), std::nullopt);
  // Expiry is exclusive: a token saved until 100 works at 99 and is gone at 100.
  EXPECT_EQ(*storage->resolveMapping("alice", token_, 100), std::nullopt);
  EXPECT_THAT(**storage->resolveMapping("alice", digestOf("second").value(), 100),
              UnorderedElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"},
                                   PlaceholderEntry{"[EMAIL_2]", "b@x.io"}))
      << "the conversation lives as long as its last token";
}

TEST_F(StorageTest, AMaskReadsOnlyTheValuesItFoundAndTheNumbersGivenOut) {
  auto storage = open();
  ASSERT_TRUE(save(*storage, "c1", token_,
                   {{Kind::email, "a@x.io"},
                    {Kind::email, "b@x.io"},
                    {Kind::email, "c@x.io"},
                    {Kind::paymentCard, "4539578763621486"}},
                   100));
  // One value is known and one is new. Only the known one comes back, while lastNumbers covers all
  // labels of the conversation, so a new email would be numbered 4 although just one of the three
  // stored emails was read.
  const auto state = storage->conversationState("alice", "c1", {"b@x.io", "new@x.io"}, 50);
  ASSERT_TRUE(state.ok());
  EXPECT_THAT(state->known, ElementsAre(PlaceholderEntry{"[EMAIL_2]", "b@x.io"}));
  EXPECT_THAT(state->lastNumbers,
              UnorderedElementsAre(std::pair<const std::string, int>{"EMAIL", 3},
                                   std::pair<const std::string, int>{"CARD", 1}));
  // A conversation is identified by agent and id together, so bob's c1 is not alice's c1.
  EXPECT_THAT(storage->conversationState("bob", "c1", {"b@x.io"}, 50)->known, IsEmpty());
}

TEST_F(StorageTest, AnExpiredConversationStartsAfreshBeforeThePurgeReachesIt) {
  auto storage = open();
  ASSERT_TRUE(
      save(*storage, "c1", token_, {{Kind::email, "a@x.io"}, {Kind::email, "b@x.io"}}, 100));
  // No purge has run, so the rows may still be in the file; the expiry check at read time is what
  // hides them.
  const auto expired = storage->conversationState("alice", "c1", {"a@x.io"}, 100);
  EXPECT_TRUE(expired->known.empty() && expired->lastNumbers.empty());
  ASSERT_TRUE(save(*storage, "c1", digestOf("later").value(), {{Kind::email, "b@x.io"}}, 300, 150));
  EXPECT_THAT(**storage->resolveMapping("alice", digestOf("later").value(), 150),
              ElementsAre(PlaceholderEntry{"[EMAIL_1]", "b@x.io"}));
}

TEST_F(StorageTest, PurgingRemovesOnlyWhatHasExpired) {
  auto storage = open();
  ASSERT_TRUE(save(*storage, "c1", token_, {{Kind::email, "a@x.io"}}, 100));
  ASSERT_TRUE(save(*storage, "c2", digestOf("later").value(), {{Kind::paymentCard, "4539"}}, 300));
  // The second argument, keepSince, is 0, so retention of alerts and inspections plays no part
  // here and only expiry at 100 counts.
  EXPECT_GT(*storage->purgeExpired(100, 0), 0);
  EXPECT_EQ(*storage->purgeExpired(100, 0), 0) << "nothing left to purge";
  // Asks at time 0, when a conversation expiring at 100 would still be alive. An empty answer
  // therefore proves that the rows were deleted and not just filtered out as expired.
  const auto purged = storage->conversationState("alice", "c1", {"a@x.io"}, 0);
  EXPECT_TRUE(purged->known.empty() && purged->lastNumbers.empty());
  EXPECT_THAT(**storage->resolveMapping("alice", digestOf("later").value(), 100),
              ElementsAre(PlaceholderEntry{"[CARD_1]", "4539"}));
}

// Before conversations had a row of their own, each placeholder carried the conversation's
// expiry, and the numbers were read back from all of them.
TEST_F(StorageTest, ADatabaseThatKeptExpiryOnEachPlaceholderIsMovedOnOpen) {
  {
    // The old schema is written through sqlite3 directly, because Storage::open would create the
    // current tables. The connection is closed before Storage opens the same file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "cp.db").c_str(), &db), SQLITE_OK);
    // c1 lives until 500 and c2 only until 50, so at time 100 the migration has one live and one
    // expired conversation to carry over. The label AWS_ACCESS_KEY contains underscores itself, so
    // its number is only what follows the last one.
    ASSERT_EQ(sqlite3_exec(db, R"(
      CREATE TABLE placeholders(
        agent TEXT NOT NULL, conversation TEXT NOT NULL, placeholder TEXT NOT NULL,
        value TEXT NOT NULL, expires_at INTEGER NOT NULL,
        PRIMARY KEY(agent, conversation, placeholder)) WITHOUT ROWID;
      CREATE INDEX placeholders_expiry ON placeholders(expires_at);
      CREATE TABLE mappings(
        token TEXT PRIMARY KEY, agent TEXT NOT NULL, conversation TEXT NOT NULL,
        expires_at INTEGER NOT NULL) WITHOUT ROWID;
      INSERT INTO placeholders VALUES
        ('alice', 'c1', '[EMAIL_1]', 'a@x.io', 500), ('alice', 'c1', '[EMAIL_2]', 'b@x.io', 500),
        ('alice', 'c1', '[AWS_ACCESS_KEY_1]', 'AKIA', 500), ('alice', 'c2', '[EMAIL_1]', 'z@x.io', 50);
    )",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The token column holds the digest in hex. Hex digits need no SQL escaping, so plain
    // concatenation is enough.
    const std::string mapping =
        "INSERT INTO mappings VALUES ('" + hexOf(token_) + "', 'alice', 'c1', 500)";
    ASSERT_EQ(sqlite3_exec(db, mapping.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto storage = open();
  EXPECT_THAT(**storage->resolveMapping("alice", token_, 100),
              UnorderedElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"},
                                   PlaceholderEntry{"[EMAIL_2]", "b@x.io"},
                                   PlaceholderEntry{"[AWS_ACCESS_KEY_1]", "AKIA"}));
  // The old tables kept no counters, so the last number has to come from the placeholders
  // themselves: with [EMAIL_1] and [EMAIL_2] stored, the next email must be 3. Starting at 1 would
  // give one placeholder two values.
  ASSERT_TRUE(save(*storage, "c1", digestOf("next").value(), {{Kind::email, "c@x.io"}}, 600, 100));
  EXPECT_THAT(**storage->resolveMapping("alice", digestOf("next").value(), 100),
              ::testing::Contains(PlaceholderEntry{"[EMAIL_3]", "c@x.io"}));
  EXPECT_TRUE(storage->conversationState("alice", "c2", {"z@x.io"}, 100)->known.empty())
      << "expired before the move, as it was";
  // Closes the connection so that the next open meets an already migrated file, where the
  // migration step must recognise its work as done.
  storage.reset();
  EXPECT_TRUE(open()) << "a moved database opens again";
}

TEST_F(StorageTest, RecordsOlderThanTheRetentionArePurgedWithTheirKinds) {
  auto storage = open();
  ASSERT_TRUE(storage->recordAlert({10, "alice", "com.app", "old"}));
  ASSERT_TRUE(storage->recordAlert({500, "alice", "com.app", "new"}));
  ASSERT_TRUE(storage->recordInspections({{20, "alice", "com.app", "mask", {"email"}, 40, 30},
                                          {600, "bob", "com.app", "block", {"jwt"}, 5, 0}}));
  // With keepSince 100, the alert at 10 and the inspection at 20 go, and the group "old" is left
  // empty and goes too. The inspection's kind row is removed as well but is not part of the 3.
  EXPECT_EQ(*storage->purgeExpired(1000, 100), 3) << "an alert, its group, an inspection";
  EXPECT_THAT(*storage->recentAlerts(10),
              ElementsAre(::testing::Field(&AlertRecord::message, "new")));
  // Only jwt remains: email belonged to the purged inspection, and a kind row left behind would
  // still be counted here.
  const auto kinds = *storage->kindCounts(0);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].kind, "jwt");
  EXPECT_EQ(storage->inspectionsOverTime(0, 3600)->size(), 1u);
}

// One group's alerts, the fields the page shows.
MATCHER_P5(IsGroup, agent, app, message, count, firstAndLast, "") {
  // The group's id, lastAlert and acknowledgement are not compared, so tests that depend on them
  // check them separately.
  return arg.agent == agent && arg.app == app && arg.message == message && arg.count == count &&
         arg.first == firstAndLast.first && arg.last == firstAndLast.second;
}

TEST_F(StorageTest, IdenticalAlertsOfOneAgentAndApplicationAreGrouped) {
  auto storage = open();
  // The last alert stored has time 20, after one with time 30. The group's last time must stay 30,
  // so it is the largest time seen and not the time of the latest insert.
  const AlertRecord alerts[] = {
      {10, "alice", "com.app", "composer unreadable"},
      {12, "bob", "com.app", "composer unreadable"},
      {13, "alice", "com.other", "composer unreadable"},
      {15, "alice", "com.app", "paste blocked"},
      {30, "alice", "com.app", "composer unreadable"},
      {20, "alice", "com.app", "composer unreadable"},
  };
  for (const auto& alert : alerts) ASSERT_TRUE(storage->recordAlert(alert));
  const auto groups = storage->alertGroups(AlertGroupFilter::all, 10);
  ASSERT_TRUE(groups.ok()) << groups.error().text;
  EXPECT_THAT(
      *groups,
      ElementsAre(IsGroup("alice", "com.app", "composer unreadable", 3, std::pair(10, 30)),
                  IsGroup("alice", "com.app", "paste blocked", 1, std::pair(15, 15)),
                  IsGroup("alice", "com.other", "composer unreadable", 1, std::pair(13, 13)),
                  IsGroup("bob", "com.app", "composer unreadable", 1, std::pair(12, 12))));
  EXPECT_TRUE(std::all_of(groups->begin(), groups->end(), [](const AlertGroup& group) {
    return group.active() && !group.acknowledged;
  }));
  // The limit counts groups, not the alerts inside them.
  EXPECT_EQ(storage->alertGroups(AlertGroupFilter::all, 2)->size(), 2u);
  EXPECT_EQ(storage->recentAlerts(10)->size(), 6u) << "every alert is still kept";
}

// An acknowledgement covers the alerts up to the one the administrator saw last: one that comes
// later makes the group active again, and the acknowledgement stays to be seen.
TEST_F(StorageTest, AnAcknowledgedGroupIsActiveAgainAfterANewAlert) {
  auto storage = open();
  ASSERT_TRUE(storage->recordAlert({10, "alice", "com.app", "composer unreadable"}));
  ASSERT_TRUE(storage->recordAlert({11, "alice", "com.app", "composer unreadable"}));
  ASSERT_TRUE(storage->recordAlert({12, "bob", "com.app", "paste blocked"}));
  // Reads the groups again on each call, so it shows the state after the latest write. Each agent
  // has a single group in this test, so the agent's name is enough to find it.
  const auto group = [&](std::string_view agent) {
    const auto groups = storage->alertGroups(AlertGroupFilter::all, 10);
    for (const auto& group : groups.value()) {
      if (group.agent == agent) return group;
    }
    return AlertGroup{};
  };
  const AlertGroup seen = group("alice");
  ASSERT_TRUE(seen.active());

  // Covers alice's alerts up to the newest one. active() compares strictly, so when `through`
  // equals lastAlert the group is no longer active.
  EXPECT_TRUE(*storage->acknowledgeAlertGroup(seen.id, seen.lastAlert, "carol", 100));
  // Active groups come first.
  EXPECT_THAT(*storage->alertGroups(AlertGroupFilter::all, 10),
              ElementsAre(Field(&AlertGroup::agent, "bob"), Field(&AlertGroup::agent, "alice")));
  EXPECT_THAT(*storage->alertGroups(AlertGroupFilter::active, 10),
              ElementsAre(Field(&AlertGroup::agent, "bob")));
  const auto acknowledged = storage->alertGroups(AlertGroupFilter::acknowledged, 10);
  ASSERT_EQ(acknowledged->size(), 1u);
  EXPECT_FALSE(acknowledged->front().active());
  ASSERT_TRUE(acknowledged->front().acknowledged);
  EXPECT_EQ(acknowledged->front().acknowledged->by, "carol");
  EXPECT_EQ(acknowledged->front().acknowledged->at, 100);

  // The new alert gets a higher id than `through`, which alone makes the group active again; the
  // stored acknowledgement is not touched.
  ASSERT_TRUE(storage->recordAlert({200, "alice", "com.app", "composer unreadable"}));
  const AlertGroup again = group("alice");
  EXPECT_TRUE(again.active());
  EXPECT_EQ(again.count, 3);
  ASSERT_TRUE(again.acknowledged);
  EXPECT_EQ(again.acknowledged->by, "carol") << "the last acknowledgement is still shown";

  // A page that still shows the older alerts acknowledges no more than it saw.
  EXPECT_TRUE(*storage->acknowledgeAlertGroup(again.id, seen.lastAlert, "dave", 300));
  // dave's call returned true because the group exists, yet it covers no more than carol's did, so
  // neither the active state nor the recorded name changes.
  EXPECT_TRUE(group("alice").active());
  EXPECT_EQ(group("alice").acknowledged->by, "carol");
  // Nor past the group's newest alert, whatever it is told.
  EXPECT_TRUE(*storage->acknowledgeAlertGroup(again.id, 1'000'000, "dave", 300));
  EXPECT_FALSE(group("alice").active());
  // The requested 1,000,000 was cut to the newest alert's id. Stored as given, it would also cover
  // alerts that do not exist yet, and the one recorded next would not make the group active.
  EXPECT_EQ(group("alice").acknowledged->through, again.lastAlert);
  ASSERT_TRUE(storage->recordAlert({400, "alice", "com.app", "composer unreadable"}));
  EXPECT_TRUE(group("alice").active());

  // A missing group is a successful result holding false, which keeps it apart from a database
  // error.
  const auto unknown = storage->acknowledgeAlertGroup(12345, 1, "dave", 300);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown) << "no such group";
}

TEST_F(StorageTest, PurgingKeepsAGroupForTheAlertsItStillHas) {
  auto storage = open();
  for (UnixSeconds time : {10, 50, 500}) {
    ASSERT_TRUE(storage->recordAlert({time, "alice", "com.app", "composer unreadable"}));
  }
  ASSERT_TRUE(storage->recordAlert({20, "alice", "com.app", "paste blocked"}));
  // Both groups are active, so they are ordered by their newest alert's id. "paste blocked" was
  // stored last and comes first although its time is 20, which leaves "composer unreadable", with
  // time 500, at the back.
  const auto before = storage->alertGroups(AlertGroupFilter::all, 10)->back();
  ASSERT_EQ(before.message, "composer unreadable");
  ASSERT_TRUE(*storage->acknowledgeAlertGroup(before.id, before.lastAlert, "carol", 600));

  // With keepSince 100, the alerts at 10, 50 and 20 go, and "paste blocked" loses its only alert
  // and thus its group. The other group is recounted from 3 to 1, and its first time moves from 10
  // to 500.
  EXPECT_EQ(*storage->purgeExpired(1000, 100), 4) << "three alerts and the group they emptied";
  const auto groups = storage->alertGroups(AlertGroupFilter::all, 10);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_THAT(groups->front(),
              IsGroup("alice", "com.app", "composer unreadable", 1, std::pair(500, 500)));
  // The surviving alert is the one the acknowledgement reached, so shrinking the group must not
  // make it active again.
  EXPECT_FALSE(groups->front().active());
  // A purge that removes nothing must not lower the count of a group it already adjusted.
  EXPECT_EQ(*storage->purgeExpired(1000, 100), 0);
  EXPECT_EQ(storage->alertGroups(AlertGroupFilter::all, 10)->front().count, 1);
}

// Before alerts were grouped, the alerts table had no group column.
TEST_F(StorageTest, ADatabaseOfUngroupedAlertsIsGroupedOnOpen) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "cp.db").c_str(), &db), SQLITE_OK);
    // Three distinct combinations of agent and message lie in four rows, so the migration has to
    // build three groups, one of them with count 2 and times 10 to 30.
    ASSERT_EQ(sqlite3_exec(db, R"(
      CREATE TABLE alerts(
        id INTEGER PRIMARY KEY, time INTEGER NOT NULL, agent TEXT NOT NULL, app TEXT NOT NULL,
        message TEXT NOT NULL);
      CREATE INDEX alerts_time ON alerts(time);
      INSERT INTO alerts(time, agent, app, message) VALUES
        (10, 'alice', 'com.app', 'composer unreadable'), (20, 'alice', 'com.app', 'paste blocked'),
        (30, 'alice', 'com.app', 'composer unreadable'), (40, 'bob', 'com.app', 'paste blocked');
    )",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto storage = open();
  EXPECT_THAT(*storage->alertGroups(AlertGroupFilter::all, 10),
              ElementsAre(IsGroup("bob", "com.app", "paste blocked", 1, std::pair(40, 40)),
                          IsGroup("alice", "com.app", "composer unreadable", 2, std::pair(10, 30)),
                          IsGroup("alice", "com.app", "paste blocked", 1, std::pair(20, 20))));
  // Joins the group the migration built instead of starting a second one. After the purge at 35
  // that group has lost its alert at 20 and keeps just this one, so its first time becomes 50.
  ASSERT_TRUE(storage->recordAlert({50, "alice", "com.app", "paste blocked"}));
  EXPECT_EQ(*storage->purgeExpired(1000, 35), 4) << "three alerts and the group they emptied";
  EXPECT_THAT(*storage->alertGroups(AlertGroupFilter::all, 10),
              ElementsAre(IsGroup("alice", "com.app", "paste blocked", 1, std::pair(50, 50)),
                          IsGroup("bob", "com.app", "paste blocked", 1, std::pair(40, 40))));
  storage.reset();
  EXPECT_TRUE(open()) << "a grouped database opens again";
}

MATCHER_P4(IsAgentSeen, agent, lastSeen, lastAction, lastActionAt, "") {
  return arg.agent == agent && arg.lastSeen == lastSeen && arg.lastAction == lastAction &&
         arg.lastActionAt == lastActionAt;
}

// An agent is heard from by its inspections and its alerts; its last action is its latest
// inspection's, which outlives the purge of the inspection itself.
TEST_F(StorageTest, AnAgentKeepsWhenItWasLastHeardFromAndItsLastAction) {
  auto storage = open();
  ASSERT_TRUE(storage->recordInspections({{20, "alice", "com.app", "mask", {"email"}, 40, 30},
                                          {40, "alice", "com.app", "allow", {}, 5, 0}}));
  // Stored later but dated 35, before the inspection at 40. The last action goes by time, so
  // "allow" must stay.
  ASSERT_TRUE(storage->recordInspections({{35, "alice", "com.app", "block", {"jwt"}, 9, 0}}));
  ASSERT_TRUE(storage->recordAlert({50, "alice", "com.app", "composer unreadable"}));
  ASSERT_TRUE(storage->recordAlert({45, "bob", "com.app", "composer unreadable"}));
  // alice's lastSeen of 50 comes from her alert while her action dates from 40. bob has only an
  // alert, so his action is empty and its time 0.
  EXPECT_THAT(*storage->agents(),
              ElementsAre(IsAgentSeen("alice", 50, "allow", 40), IsAgentSeen("bob", 45, "", 0)));
  // keepSince 1000 removes all inspections and alerts of this test. The same answer afterwards
  // shows that agents() does not depend on those rows.
  ASSERT_GT(*storage->purgeExpired(1000, 1000), 0);
  EXPECT_THAT(*storage->agents(),
              ElementsAre(IsAgentSeen("alice", 50, "allow", 40), IsAgentSeen("bob", 45, "", 0)));
}

// Before agents kept their last action, the agents table held the last time alone.
TEST_F(StorageTest, ADatabaseWhoseAgentsHaveNoLastActionTakesItFromTheInspections) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "cp.db").c_str(), &db), SQLITE_OK);
    // Two inspections share alice's latest time, 30, and the one with the higher id, "allow",
    // wins. The row inserted last is dated 20, so taking the highest id alone would wrongly give
    // "block".
    ASSERT_EQ(sqlite3_exec(db, R"(
      CREATE TABLE inspections(
        id INTEGER PRIMARY KEY, time INTEGER NOT NULL, agent TEXT NOT NULL, app TEXT NOT NULL,
        action TEXT NOT NULL, prompt_bytes INTEGER NOT NULL, masked_bytes INTEGER NOT NULL);
      CREATE TABLE agents(agent TEXT PRIMARY KEY, last_seen INTEGER NOT NULL) WITHOUT ROWID;
      INSERT INTO inspections(time, agent, app, action, prompt_bytes, masked_bytes) VALUES
        (10, 'alice', 'com.app', 'block', 1, 0), (30, 'alice', 'com.app', 'mask', 1, 1),
        (30, 'alice', 'com.app', 'allow', 1, 0), (20, 'alice', 'com.app', 'block', 1, 0);
      INSERT INTO agents VALUES ('alice', 60), ('bob', 50);
    )",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto storage = open();
  // alice keeps the stored last_seen of 60 although her latest inspection is from 30, and bob,
  // with no inspection, gets an empty action.
  EXPECT_THAT(*storage->agents(),
              ElementsAre(IsAgentSeen("alice", 60, "allow", 30), IsAgentSeen("bob", 50, "", 0)));
  storage.reset();
  EXPECT_TRUE(open()) << "the database opens again";
}

TEST_F(StorageTest, WhatWasAcknowledgedSurvivesARestart) {
  {
    auto storage = open();
    ASSERT_TRUE(save(*storage, "c1", token_, {{Kind::email, "a@x.io"}}, 1000));
    ASSERT_TRUE(storage->recordAlert({10, "alice", "com.app", "paste blocked"}));
    ASSERT_TRUE(storage->recordInspections({{20, "alice", "com.app", "mask", {"email"}, 40, 30},
                                            {3700, "bob", "com.other", "allow", {}, 5, 0}}));
  }
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "cp.db").c_str(), &status), 0);
  // The mask 077 picks the permission bits of group and others, which must all be clear because
  // the file holds the masked values in the open.
  EXPECT_EQ(status.st_mode & 077, 0u);
  // The file format's read and write versions (bytes 18 and 19) are 2 in WAL mode, which the
  // durability of every commit with synchronous=NORMAL rests on.
  std::ifstream file(dir_ / "cp.db", std::ios::binary);
  std::string header(20, '\0');
  file.read(header.data(), 20);
  EXPECT_EQ(header.substr(18, 2), std::string("\x02\x02", 2)) << "not in WAL mode";

  auto storage = open();
  EXPECT_THAT(**storage->resolveMapping("alice", token_, 500),
              ElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"}));
  const auto alerts = storage->recentAlerts(10);
  ASSERT_TRUE(alerts.ok());
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ(alerts->at(0).message, "paste blocked");
  EXPECT_EQ(alerts->at(0).agent, "alice");

  // A bucket starts at its time rounded down to a multiple of the width: 20 falls into 0, and 3700
  // into 3600.
  const auto buckets = storage->inspectionsOverTime(0, 3600);
  ASSERT_TRUE(buckets.ok());
  ASSERT_EQ(buckets->size(), 2u);
  EXPECT_EQ(buckets->at(0).start, 0);
  EXPECT_EQ(buckets->at(0).action, "mask");
  EXPECT_EQ(buckets->at(1).start, 3600);
  EXPECT_EQ(buckets->at(1).app, "com.other");
  // The allowed inspection found no kinds, so it adds nothing to the counts.
  EXPECT_THAT(*storage->kindCounts(0), ElementsAre(Field(&KindCount::kind, "email")));
  EXPECT_THAT(*storage->agents(),
              ElementsAre(Field(&AgentSeen::agent, "bob"), Field(&AgentSeen::agent, "alice")));
}

// SQLite ignores a pragma it does not know, so only the file itself tells that WAL is on.
TEST_F(StorageTest, TheDatabaseIsWrittenInWalMode) {
  // Creates the database and closes it at once. WAL mode is stored in the file, so the separate
  // connection below sees what Storage set.
  open().reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "cp.db").c_str(), &db), SQLITE_OK);
  std::string mode;
  // sqlite3_exec takes a C function pointer, so the lambda captures nothing and gets the string
  // through the void pointer. Returning 0 lets the query go on; another value would abort it.
  sqlite3_exec(
      db, "PRAGMA journal_mode",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &mode, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(mode, "wal");
}

// ---- Incidents ---------------------------------------------------------------------------------

InspectionRecord record(UnixSeconds time, std::string agent, std::string app, std::string action,
                        std::vector<std::string> kinds, std::string reason = "policy") {
  InspectionRecord inspection;
  inspection.time = time;
  inspection.agent = std::move(agent);
  inspection.app = std::move(app);
  inspection.action = std::move(action);
  inspection.kinds = std::move(kinds);
  // Reads inspection.kinds because the parameter was moved from just above. A record without kinds
  // gets an empty risk level, so tests can tell both cases apart.
  inspection.riskLevel = inspection.kinds.empty() ? "" : "high";
  inspection.reason = std::move(reason);
  return inspection;
}

// The agents of the incidents a filter finds, newest first.
std::vector<std::string> agentsOf(const IncidentPage& page) {
  std::vector<std::string> agents;
  for (const auto& incident : page.incidents) agents.push_back(incident.agent);
  return agents;
}

// Five inspections at distinct times, of which four are incidents: the "allow" of Alicia is there
// to be left out, even by filters that would match her name.
class IncidentStorageTest : public StorageTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use storage_
  // without checking it again.
  void SetUp() override {
    storage_ = open();
    ASSERT_TRUE(storage_->recordInspections({
        record(100, "alice", "com.anthropic.claudefordesktop", "mask", {"email"}),
        record(200, "bob", "com.openai.codex", "block", {"aws_access_key", "email"}),
        record(300, "Alicia", "com.openai.codex", "allow", {}),
        record(400, "carol", "com.anthropic.claudefordesktop", "block", {}, "composer_unreadable"),
        record(500, "alice", "com.openai.codex", "mask", {"us_ssn"}),
    }));
  }

  // Members of a derived class are destroyed before those of its base, so the database closes
  // while dir_ still exists.
  std::unique_ptr<Storage> storage_;
};

// `what` becomes part of the test's name, so it has to be unique and may hold only letters, digits
// and underscores. `agents` lists the expected incidents newest first, and its size is also the
// expected total.
struct FilterCase {
  const char* what;
  IncidentFilter filter;
  std::vector<std::string> agents;
};

class IncidentFilters : public IncidentStorageTest,
                        public ::testing::WithParamInterface<FilterCase> {};

TEST_P(IncidentFilters, FindTheMasksAndBlocksThatMatchNewestFirst) {
  const auto page = storage_->incidents(GetParam().filter, std::nullopt, 10);
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(agentsOf(*page), GetParam().agents);
  EXPECT_EQ(page->total, static_cast<std::int64_t>(GetParam().agents.size()));
  // The limit of 10 is above the number of matches, so there is no further page and no cursor.
  EXPECT_EQ(page->next, std::nullopt);
}

// Starts from a default filter, which restricts nothing, so a case names only the fields it is
// about.
IncidentFilter filter(std::function<void(IncidentFilter&)> set) {
  IncidentFilter built;
  set(built);
  return built;
}

// The exact agent "ali" finds nobody, while the search "LIC" finds alice in any case. The search
// "a%" must find nothing either: taken as a LIKE pattern it would match alice. Filtering by email
// lists bob once, though he has two kinds.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncidentFilters,
    ::testing::Values(
        FilterCase{"none", {}, {"alice", "carol", "bob", "alice"}},
        FilterCase{"agent", filter([](auto& f) { f.agent = "alice"; }), {"alice", "alice"}},
        FilterCase{"agent_exactly", filter([](auto& f) { f.agent = "ali"; }), {}},
        FilterCase{"search_ignores_case",
                   filter([](auto& f) { f.agentSearch = "LIC"; }),
                   {"alice", "alice"}},
        FilterCase{"search_is_no_pattern", filter([](auto& f) { f.agentSearch = "a%"; }), {}},
        FilterCase{"app",
                   filter([](auto& f) { f.app = "com.anthropic.claudefordesktop"; }),
                   {"carol", "alice"}},
        FilterCase{"action", filter([](auto& f) { f.action = "block"; }), {"carol", "bob"}},
        FilterCase{"kind", filter([](auto& f) { f.kind = "email"; }), {"bob", "alice"}},
        FilterCase{"period",
                   filter([](auto& f) {
                     // The period includes its start and excludes its end: bob at 200 is found,
                     // alice at 500 is not.
                     f.since = 200;
                     f.until = 500;
                   }),
                   {"carol", "bob"}},
        FilterCase{"all_at_once",
                   filter([](auto& f) {
                     // All conditions must hold together, and bob's block at 200 is the only
                     // record that meets the five.
                     f.agentSearch = "b";
                     f.app = "com.openai.codex";
                     f.action = "block";
                     f.kind = "aws_access_key";
                     f.since = 150;
                   }),
                   {"bob"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(IncidentStorageTest, AnIncidentKeepsItsKindsRiskAndWhoDecidedIt) {
  const auto page = storage_->incidents({}, std::nullopt, 10);
  ASSERT_TRUE(page.ok());
  // Newest first, the incidents are alice at 500, carol at 400, bob at 200 and alice at 100, so
  // bob has index 2.
  const IncidentRecord& bob = page->incidents.at(2);
  EXPECT_EQ(bob.time, 200);
  EXPECT_EQ(bob.app, "com.openai.codex");
  EXPECT_EQ(bob.action, "block");
  EXPECT_THAT(bob.kinds, ElementsAre("aws_access_key", "email")) << "in the order found";
  EXPECT_EQ(bob.riskLevel, "high");
  EXPECT_EQ(bob.reason, "policy");
  const IncidentRecord& carol = page->incidents.at(1);
  // An incident without kinds must still be listed, so the query may not require a matching kind
  // row.
  EXPECT_THAT(carol.kinds, IsEmpty());
  EXPECT_EQ(carol.reason, "composer_unreadable");
}

TEST_F(IncidentStorageTest, PagesFollowOneAnotherWithoutGapsOrRepeatsAlsoWithinOneSecond) {
  // Five records with one time and a page size of 2 make pages end inside that second. A cursor
  // holding the time alone would skip or repeat records there, so the id has to break the tie.
  std::vector<InspectionRecord> sameSecond;
  for (int i = 0; i < 5; ++i) sameSecond.push_back(record(600, "dan", "com.app", "block", {}));
  ASSERT_TRUE(storage_->recordInspections(sameSecond));

  std::vector<std::int64_t> seen;
  std::optional<IncidentCursor> before;
  int pages = 0;
  do {
    const auto page = storage_->incidents({}, before, 2);
    ASSERT_TRUE(page.ok());
    // The total counts all matches, the five new ones and the four from SetUp, and does not shrink
    // as the cursor moves on.
    EXPECT_EQ(page->total, 9);
    for (const auto& incident : page->incidents) seen.push_back(incident.id);
    before = page->next;
    ++pages;
  } while (before);
  // Nine incidents at two a page give 2, 2, 2, 2 and 1.
  EXPECT_EQ(pages, 5);
  ASSERT_EQ(seen.size(), 9u);
  // Read backwards the ids must ascend. This holds because the records were inserted in order of
  // time, so newest first is also highest id first.
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  // In a sorted list equal ids stand side by side, so comparing neighbours is enough to rule out
  // repeats.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// Before incidents kept their risk level and who decided them, an inspection held neither.
TEST_F(StorageTest, ADatabaseWhoseInspectionsHeldNoRiskOrReasonIsMovedOnOpen) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "cp.db").c_str(), &db), SQLITE_OK);
    // One blocked and one allowed row, so after the move only the first may appear as an incident.
    ASSERT_EQ(sqlite3_exec(db, R"(
      CREATE TABLE inspections(
        id INTEGER PRIMARY KEY, time INTEGER NOT NULL, agent TEXT NOT NULL, app TEXT NOT NULL,
        action TEXT NOT NULL, prompt_bytes INTEGER NOT NULL, masked_bytes INTEGER NOT NULL);
      CREATE TABLE inspection_kinds(
        inspection INTEGER NOT NULL REFERENCES inspections(id) ON DELETE CASCADE,
        kind TEXT NOT NULL);
      INSERT INTO inspections VALUES (1, 100, 'alice', 'com.app', 'block', 30, 0),
                                     (2, 200, 'alice', 'com.app', 'allow', 10, 0);
      INSERT INTO inspection_kinds VALUES (1, 'jwt');
    )",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto storage = open();
  ASSERT_TRUE(
      storage->recordInspections({record(300, "bob", "com.app", "block", {}, "no_verdict")}));
  const auto page = storage->incidents({}, std::nullopt, 10);
  ASSERT_TRUE(page.ok()) << page.error().text;
  ASSERT_EQ(page->incidents.size(), 2u);
  EXPECT_EQ(page->incidents[0].reason, "no_verdict");
  // Rows from before the move get the reason "policy" and an empty risk level, and their kinds
  // stay attached.
  EXPECT_EQ(page->incidents[1].reason, "policy");
  EXPECT_EQ(page->incidents[1].riskLevel, "");
  EXPECT_THAT(page->incidents[1].kinds, ElementsAre("jwt"));
  storage.reset();
  EXPECT_TRUE(open()) << "a moved database opens again";
}

TEST_F(StorageTest, AnUnusableFileIsAnErrorNamingIt) {
  // SQLite creates a missing file but not a missing directory, so this open is bound to fail.
  const auto storage = Storage::open(dir_ / "missing-dir/cp.db");
  ASSERT_FALSE(storage.ok());
  EXPECT_THAT(storage.error().text, ::testing::HasSubstr("missing-dir/cp.db"));
  EXPECT_EQ(storage.error().kind, ErrorKind::unreachable);
}

}  // namespace
}  // namespace ml::cp
