#include "agent/companion/conversation_id.h"

#include <gtest/gtest.h>

#include "agent/companion/platform/sim/desktop.h"

namespace ml::companion {
namespace {

TEST(ConversationID, OnePerKeyKeptForTheLifeOfTheContext) {
  sim::Desktop desk;
  TapContext context;
  const auto first = conversationID("com.anthropic.claudefordesktop", context, desk.session);
  EXPECT_EQ(conversationID("com.anthropic.claudefordesktop", context, desk.session), first);
  const auto other = conversationID("com.openai.codex", context, desk.session);
  EXPECT_NE(other, first);
  EXPECT_EQ(desk.trace.count("new UUID"), 2u);

  TapContext restarted;
  EXPECT_NE(conversationID("com.anthropic.claudefordesktop", restarted, desk.session), first);
}

}  // namespace
}  // namespace ml::companion
