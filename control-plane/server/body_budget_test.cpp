/*
 * Checks the budget alone, then charges that end, move, are replaced or have no budget. A budget
 * does not tell how much is free, so the tests probe it with take(): the exact remainder must fit
 * and one byte more must not.
 */
#include "control-plane/server/body_budget.h"

#include <gtest/gtest.h>

#include <utility>

namespace ml::cp {
namespace {

TEST(BodyBudget, TakesUpToItsLimitAndWhatIsGivenBackIsFreeAgain) {
  BodyBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(budget.take(41)) << "past the limit, nothing is taken";
  EXPECT_TRUE(budget.take(40));
  EXPECT_FALSE(budget.take(1));
  budget.give(60);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(BodyBudget(10).take(static_cast<std::size_t>(-1))) << "no overflow";
}

TEST(BodyCharge, GivesBackAllItTookWhenItGoes) {
  BodyBudget budget(100);
  {
    BodyCharge charge(budget);
    EXPECT_TRUE(charge.add(30));
    EXPECT_TRUE(charge.add(30));
    EXPECT_FALSE(charge.add(41)) << "a refused add keeps what was taken";
    // Two adds of 30 hold 60, which leaves 40, so 41 is refused here as it was through the charge.
    EXPECT_FALSE(budget.take(41));
  }
  EXPECT_TRUE(budget.take(100));
}

TEST(BodyCharge, MovesWithItsBytesAndAReplacedChargeGivesItsOwnBack) {
  BodyBudget budget(100);
  BodyCharge first(budget);
  ASSERT_TRUE(first.add(70));
  BodyCharge moved(std::move(first));
  first = BodyCharge();  // what a moved-from charge held is not given back twice
  // The 70 are still held, now by `moved`, so 30 are free.
  EXPECT_FALSE(budget.take(31));

  BodyCharge other(budget);
  ASSERT_TRUE(other.add(30));
  moved = std::move(other);  // the 70 come back; the 30 go on with `moved`
  // `moved` holds 30 now, so exactly 70 are free.
  EXPECT_TRUE(budget.take(70));
  EXPECT_FALSE(budget.take(1));
  moved = BodyCharge();
  EXPECT_TRUE(budget.take(30));
}

TEST(BodyCharge, ChargedToNoBudgetItTakesNothing) {
  EXPECT_FALSE(BodyCharge().add(1));
}

}  // namespace
}  // namespace ml::cp
