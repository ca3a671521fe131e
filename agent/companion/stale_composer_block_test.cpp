#include "agent/companion/stale_composer_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "agent/companion/testing/interception_scene.h"
#include "agent/companion/user_notice.h"
#include "protocol/endpoint_records.h"

namespace ml::companion {
namespace {

using platform::Seconds;
using sim::Fate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tap's outcomes for sends while the composer cannot be read are in event_tap_test.cpp's
// table; these are what the user and the console learn of them.
class StaleComposerBlock : public testing::Interception {};

TEST_F(StaleComposerBlock, ASendBlockedForAnUnreadableComposerNamesTheApplicationAndIsReported) {
  desk.clock.advanceTo(platform::WallTime(Seconds(90)));
  composer.set("AXValue", "");
  composerLastSeen(31);
  cacheSendButton();
  EXPECT_EQ(desk.input.inject(returnKey()), Fate::deleted);
  EXPECT_EQ(desk.input.inject(clickOnSend()), Fate::deleted);
  EXPECT_THAT(desk.session.notificationsShown(),
              ElementsAre(notice::composerUnreadable(testing::kClaudeLabel)))
      << "the Return and the click tell the same thing, once";
  const testing::FakeDaemon::Blocked report{
      std::string(testing::kClaudeID), std::string(endpoint::blockedReason::kComposerUnreadable),
      "1970-01-01T00:01:30Z"};
  EXPECT_THAT(daemon.blocked(), ElementsAre(report, report)) << "each send held back counts";
  EXPECT_THAT(daemon.inspections(), IsEmpty());
}

}  // namespace
}  // namespace ml::companion
