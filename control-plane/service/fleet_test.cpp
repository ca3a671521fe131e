#include "control-plane/service/fleet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ml::cp {
namespace {

using ::testing::ElementsAre;

MATCHER_P2(IsMember, agent, status, "") {
  return arg.agent == agent && arg.status == status;
}

constexpr UnixSeconds kNow = 1'000'000;
constexpr std::chrono::seconds kDay{24 * 3600};

TEST(Fleet, EveryEnrolledAgentIsListedAndTheQuietOnesFirst) {
  const std::vector<std::string> enrolled{"mac-e", "mac-d", "mac-c", "mac-b", "mac-a", "mac-f"};
  const std::vector<AgentSeen> seen{
      {"mac-a", kNow - 10, "allow", kNow - 10},
      {"mac-b", kNow - kDay.count(), "", 0},  // exactly the limit: not yet silent
      {"mac-c", kNow - kDay.count() - 1, "mask", kNow - kDay.count() - 1},
      {"mac-d", kNow - 3 * kDay.count(), "block", kNow - 4 * kDay.count()},
      {"retired", kNow - 9 * kDay.count(), "allow", kNow - 9 * kDay.count()},
  };
  const auto fleet = fleetOf(enrolled, seen, kNow, kDay);
  EXPECT_THAT(fleet, ElementsAre(IsMember("mac-e", FleetStatus::neverHeardFrom),
                                 IsMember("mac-f", FleetStatus::neverHeardFrom),
                                 IsMember("mac-d", FleetStatus::silent),
                                 IsMember("mac-c", FleetStatus::silent),
                                 IsMember("mac-a", FleetStatus::reporting),
                                 IsMember("mac-b", FleetStatus::reporting)));
  EXPECT_EQ(fleet[0].seen, std::nullopt);
  ASSERT_TRUE(fleet[2].seen);
  EXPECT_EQ(fleet[2].seen->lastAction, "block");
  EXPECT_EQ(fleet[2].seen->lastActionAt, kNow - 4 * kDay.count());
}

TEST(Fleet, AnEmptyDatabaseHasHeardFromNoOne) {
  EXPECT_THAT(fleetOf({"mac-a"}, {}, kNow, kDay),
              ElementsAre(IsMember("mac-a", FleetStatus::neverHeardFrom)));
  EXPECT_EQ(statusWord(FleetStatus::neverHeardFrom), "never");
  EXPECT_EQ(statusWord(FleetStatus::silent), "silent");
  EXPECT_EQ(statusWord(FleetStatus::reporting), "reporting");
}

}  // namespace
}  // namespace ml::cp
