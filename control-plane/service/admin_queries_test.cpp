/*
 * Runs AdminQueries against a real storage in memory and a real InspectionWriter, so the tests
 * cover the path from queued record to query result. Time stands still unless a test moves now_.
 */
#include "control-plane/service/admin_queries.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/captured_log.h"

namespace ml::cp {
namespace {

// The queries on an in-memory database, with records queued as the inspection service queues
// them, and a clock the test sets.
class AdminQueriesTest : public ::testing::Test {
 protected:
  // Only hands the record to the writer. All records share one kind and, while now_ is unchanged,
  // one time; only the agent differs.
  void queue(std::string agent) {
    pendingInspections_.add(
        InspectionRecord{now_, std::move(agent), "com.app", "mask", {"email"}, 20, 10, "medium"});
  }

  UnixSeconds now_ = 1'000'000;
  std::unique_ptr<Storage> storage_ = std::move(Storage::open(":memory:").value());
  testing::CapturedLog log_;
  const Logger logger_{log_};
  InspectionWriter pendingInspections_{*storage_, logger_};
  // Members are built in declaration order, and this one refers to the storage and the writer, so
  // it stays below them. The clock reads now_ at each call, so a later change to it is seen.
  AdminQueries queries_{*storage_, pendingInspections_, [this] { return now_; }};
};

// However the administrator looks, a verdict already given is there, though its record was only
// queued.
TEST_F(AdminQueriesTest, EveryReadOfInspectionsSeesTheRecordsStillQueued) {
  // Each lambda reduces its query to one number that equals the records so far: a single bucket, a
  // single kind, one agent per record, and the incident total.
  const std::pair<const char*, std::function<std::int64_t()>> reads[] = {
      {"inspections over time", [&] { return queries_.inspectionsOverTime(0, 3600)->at(0).count; }},
      {"kinds", [&] { return queries_.kindCounts(0)->at(0).count; }},
      {"agents", [&] { return static_cast<std::int64_t>(queries_.agents()->size()); }},
      {"incidents", [&] { return queries_.incidents({}, std::nullopt, 10)->total; }},
  };
  std::int64_t queued = 0;
  for (const auto& [what, read] : reads) {
    // A fresh record goes in before each read, because the previous read has already written the
    // earlier ones. The expected numbers run 1, 2, 3, 4, and a read that skipped the queue could
    // come out one short.
    queue("agent-" + std::to_string(++queued));
    EXPECT_EQ(read(), queued) << what;
  }
}

TEST_F(AdminQueriesTest, AnAcknowledgementIsMadeAtTheClocksTimeInTheAdministratorsName) {
  ASSERT_TRUE(storage_->recordAlert({now_, "alice", "com.app", "composer unreadable"}));
  // Moves the clock on from the alert's time, so the check on `at` below can tell the two apart.
  now_ += 60;
  const auto acknowledged = queries_.acknowledgeAlertGroup(1, 1, "carol");
  ASSERT_TRUE(acknowledged.ok() && *acknowledged);
  const auto groups = queries_.alertGroups(AlertGroupFilter::acknowledged, 10);
  ASSERT_TRUE(groups.ok());
  ASSERT_EQ(groups->size(), 1u);
  ASSERT_TRUE(groups->front().acknowledged);
  EXPECT_EQ(groups->front().acknowledged->by, "carol");
  EXPECT_EQ(groups->front().acknowledged->at, now_);
  // An unknown group is a successful result holding false, not an error.
  const auto unknown = queries_.acknowledgeAlertGroup(2, 1, "carol");
  EXPECT_TRUE(unknown.ok() && !*unknown) << "no such group";
}

}  // namespace
}  // namespace ml::cp
