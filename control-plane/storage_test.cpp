/*
 * Runs Storage against a database file in a temporary directory: the tests save mappings, alerts
 * and inspections, then check what the queries return. Times are small numbers handed in by the
 * tests, so expiry and retention are reached without waiting. GoogleTest builds a new fixture for
 * each test, so no test depends on the records of another.
 */
#include "control-plane/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace ml::cp {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class StorageTest : public ::testing::Test {
 protected:
  // Always saves for "alice" and sends the same inspection record, with time 1, along with the
  // mapping. An empty result means success, which is why callers wrap it in ASSERT_FALSE.
  static std::optional<Error> save(Storage& storage, std::string_view conversation,
                                   const TokenDigest& token, std::vector<PlaceholderEntry> added,
                                   UnixSeconds expiresAt) {
    return storage.saveMapping("alice", conversation, token, added, expiresAt,
                               {1, "alice", "com.app", "mask", {"email"}, 20, 10});
  }

  // Each call uses the same path, so a second open within one test finds what the first one
  // stored. EXPECT is used because ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  std::unique_ptr<Storage> open() {
    auto storage = Storage::open(dir_ / "cp.db");
    EXPECT_TRUE(storage.ok()) << storage.error().message;
    return std::move(storage.value());
  }

  // A test's own Storage is a local of the test body, so it is destroyed before this directory.
  testing::TempDir dir_;
  const TokenDigest token_ = digestOf("mapping-token");
};

// Two tokens are given for c1, and the first alone must reach the entries saved with both. c2
// reuses the placeholder [EMAIL_1] with another value, which must not appear. The first token
// expires at 100: it resolves at 50 but no longer at 100 itself.
TEST_F(StorageTest, AMappingReachesItsConversationForItsOwnerUntilItExpires) {
  auto storage = open();
  ASSERT_FALSE(save(*storage, "c1", token_, {{"[EMAIL_1]", "a@x.io"}}, 100));
  ASSERT_FALSE(save(*storage, "c1", digestOf("second"), {{"[EMAIL_2]", "b@x.io"}}, 200));
  ASSERT_FALSE(save(*storage, "c2", digestOf("other"), {{"[EMAIL_1]", "z@x.io"}}, 200));

  // Three layers: the Result for a failure, the optional for a token that resolves to nothing,
  // then the entries, hence the double dereference below.
  const auto entries = storage->resolveMapping("alice", token_, 50);
  ASSERT_TRUE(entries.ok());
  ASSERT_TRUE(entries->has_value());
  EXPECT_THAT(**entries, UnorderedElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"},
                                              PlaceholderEntry{"[EMAIL_2]", "b@x.io"}));
  EXPECT_EQ(*storage->resolveMapping("bob", token_, 50), std::nullopt);
  EXPECT_EQ(*storage->resolveMapping("alice", digestOf("never given"), 50), std::nullopt);
  EXPECT_EQ(*storage->resolveMapping("alice", token_, 100), std::nullopt);
}

TEST_F(StorageTest, PurgingRemovesOnlyWhatHasExpired) {
  auto storage = open();
  ASSERT_FALSE(save(*storage, "c1", token_, {{"[EMAIL_1]", "a@x.io"}}, 100));
  ASSERT_FALSE(save(*storage, "c2", digestOf("later"), {{"[CARD_1]", "4539"}}, 300));
  // An expiry equal to the time of the purge counts as expired. The cut-off of 0 for records is
  // below the time 1 that save gives its inspections, so those are not old enough to go.
  EXPECT_EQ(*storage->purgeExpired(100, 0), 2);
  EXPECT_THAT(*storage->placeholders("alice", "c1", 0), IsEmpty());
  EXPECT_THAT(*storage->placeholders("alice", "c2", 0),
              ElementsAre(PlaceholderEntry{"[CARD_1]", "4539"}));
  EXPECT_EQ(*storage->purgeExpired(100, 0), 0);
}

TEST_F(StorageTest, RecordsOlderThanTheRetentionArePurgedWithTheirKinds) {
  auto storage = open();
  ASSERT_FALSE(storage->recordAlert({10, "alice", "com.app", "old"}));
  ASSERT_FALSE(storage->recordAlert({500, "alice", "com.app", "new"}));
  ASSERT_FALSE(storage->recordInspection({20, "alice", "com.app", "mask", {"email"}, 40, 30}));
  ASSERT_FALSE(storage->recordInspection({600, "bob", "com.app", "block", {"jwt"}, 5, 0}));
  // With a cut-off of 100, the alert at 10 and the inspection at 20 go, which makes 2; those at
  // 500 and 600 stay. The kind "email" must vanish with its inspection, but it is not counted as a
  // removal of its own.
  EXPECT_EQ(*storage->purgeExpired(1000, 100), 2);
  EXPECT_THAT(*storage->recentAlerts(10),
              ElementsAre(::testing::Field(&AlertRecord::message, "new")));
  const auto kinds = *storage->kindCounts(0);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].kind, "jwt");
  EXPECT_EQ(storage->inspectionsOverTime(0, 3600)->size(), 1u);
}

TEST_F(StorageTest, WhatWasAcknowledgedSurvivesARestart) {
  {
    // Destroyed at the end of this block, so the open further down starts from what is in the
    // file.
    auto storage = open();
    ASSERT_FALSE(save(*storage, "c1", token_, {{"[EMAIL_1]", "a@x.io"}}, 1000));
    ASSERT_FALSE(storage->recordAlert({10, "alice", "com.app", "paste blocked"}));
    ASSERT_FALSE(storage->recordInspection({20, "alice", "com.app", "mask", {"email"}, 40, 30}));
    ASSERT_FALSE(storage->recordInspection({3700, "bob", "com.other", "allow", {}, 5, 0}));
  }
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "cp.db").c_str(), &status), 0);
  // 077 selects the permission bits of group and others: 0600 leaves 0, while 0644 would leave
  // 044.
  EXPECT_EQ(status.st_mode & 077, 0u);

  auto storage = open();
  EXPECT_THAT(**storage->resolveMapping("alice", token_, 500),
              ElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"}));
  const auto alerts = storage->recentAlerts(10);
  ASSERT_TRUE(alerts.ok());
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ(alerts->at(0).message, "paste blocked");
  EXPECT_EQ(alerts->at(0).agent, "alice");

  // With buckets of 3600 seconds, the inspections at 1 and 20 share the one starting at 0, and the
  // one at 3700 falls into the one starting at 3600.
  const auto buckets = storage->inspectionsOverTime(0, 3600);
  ASSERT_TRUE(buckets.ok());
  ASSERT_EQ(buckets->size(), 2u);
  EXPECT_EQ(buckets->at(0).start, 0);
  EXPECT_EQ(buckets->at(0).action, "mask");
  EXPECT_EQ(buckets->at(1).start, 3600);
  EXPECT_EQ(buckets->at(1).app, "com.other");
  EXPECT_THAT(*storage->kindCounts(0), ElementsAre(Field(&KindCount::kind, "email")));
  // ElementsAre checks the order too: bob, last seen at 3700, comes before alice.
  EXPECT_THAT(*storage->agents(),
              ElementsAre(Field(&AgentSeen::agent, "bob"), Field(&AgentSeen::agent, "alice")));
}

TEST_F(StorageTest, AnUnusableFileIsAnErrorNamingIt) {
  // The directory is never created, so there is nowhere to put the file.
  const auto storage = Storage::open(dir_ / "missing-dir/cp.db");
  ASSERT_FALSE(storage.ok());
  EXPECT_THAT(storage.error().message, ::testing::HasSubstr("missing-dir/cp.db"));
}

}  // namespace
}  // namespace ml::cp
