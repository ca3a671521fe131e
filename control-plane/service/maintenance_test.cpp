#include "control-plane/service/maintenance.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/captured_log.h"

namespace ml::cp {
namespace {

constexpr std::chrono::seconds kRetention = std::chrono::hours(24);

// Rounds on an in-memory database, on a clock the test sets: the purge's schedule and what it
// keeps both follow it.
class MaintenanceTest : public ::testing::Test {
 protected:
  // An alert just past the retention time, which the next purge takes.
  void alertDueForPurge() {
    ASSERT_TRUE(storage_->recordAlert({now_ - kRetention.count() - 1, "alice", "com.app", "old"}));
  }
  std::size_t alertsKept() { return storage_->recentAlerts(100)->size(); }

  UnixSeconds now_ = 1'000'000'000;
  std::unique_ptr<Storage> storage_ = std::move(Storage::open(":memory:").value());
  testing::CapturedLog log_;
  const Logger logger_{log_};
  InspectionWriter pendingInspections_{*storage_, logger_};
  Maintenance maintenance_{*storage_, pendingInspections_, kRetention, logger_,
                           [this] { return now_; }};
};

TEST_F(MaintenanceTest, EveryRoundWritesTheQueuedRecords) {
  for (int round = 1; round <= 2; ++round) {
    pendingInspections_.add(InspectionRecord{now_, "alice", "com.app", "allow", {}, 5, 0, "low"});
    maintenance_.runRound();
    const auto buckets = storage_->inspectionsOverTime(0, 3600);
    ASSERT_TRUE(buckets.ok());
    ASSERT_EQ(buckets->size(), 1u);
    EXPECT_EQ(buckets->front().count, round);
  }
}

TEST_F(MaintenanceTest, PurgesAtTheFirstRoundThenOnceAnIntervalByItsClock) {
  alertDueForPurge();
  maintenance_.runRound();
  EXPECT_EQ(alertsKept(), 0u) << "the first round purges";

  now_ += kPurgeIntervalSeconds - 1;
  alertDueForPurge();
  maintenance_.runRound();
  EXPECT_EQ(alertsKept(), 1u) << "too soon";

  now_ += 1;
  ASSERT_TRUE(storage_->recordAlert({now_ - kRetention.count(), "alice", "com.app", "kept"}));
  maintenance_.runRound();
  EXPECT_EQ(alertsKept(), 1u) << "an interval on, what is past the retention goes, and only that";
}

// A clock set back must not put the next purge off by as much.
TEST_F(MaintenanceTest, AClockSetBackPurgesAtTheNextRound) {
  maintenance_.runRound();
  now_ -= 3600;
  alertDueForPurge();
  maintenance_.runRound();
  EXPECT_EQ(alertsKept(), 0u);
}

// Its rounds run until it is stopped, and it is gone once the last one is over.
TEST_F(MaintenanceTest, RunsRoundsOnAThreadOfItsOwnUntilStopped) {
  alertDueForPurge();
  pendingInspections_.add(InspectionRecord{now_, "alice", "com.app", "allow", {}, 5, 0, "low"});
  const auto written = [&] { return !storage_->inspectionsOverTime(0, 3600)->empty(); };
  {
    Maintenance running(*storage_, pendingInspections_, kRetention, logger_,
                        [this] { return now_; });
    running.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running.stop();
  }
  EXPECT_TRUE(written());
  EXPECT_EQ(alertsKept(), 0u) << "the round that wrote purged too";
}

}  // namespace
}  // namespace ml::cp
