/*
 * Checks masking and restoring on short texts whose results can be read off by eye. The masking
 * tests build findings by hand, run maskText and then look at both the text and what the
 * placeholders object recorded. The restore test needs no masking first, as it gives restoreText
 * its own entries.
 */
#include "control-plane/service/masking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ml::cp {
namespace {

using ::testing::ElementsAre;

// Finds the first occurrence only, and the value must be in the text, or the span would start at
// npos.
Finding spanOf(Kind kind, std::string_view text, std::string_view value) {
  const auto begin = text.find(value);
  return Finding{kind, begin, begin + value.size()};
}

TEST(Masking, NumbersEachTypeAndRepeatsAValuesPlaceholder) {
  const std::string text = "a@x.io, b@x.io, a@x.io, card 4539578763621486";
  ConversationPlaceholders placeholders;
  const std::vector<Finding> findings{spanOf(Kind::email, text, "a@x.io"),
                                      {Kind::email, 8, 14},
                                      {Kind::email, 16, 22},
                                      spanOf(Kind::paymentCard, text, "4539578763621486")};
  EXPECT_EQ(maskText(text, findings, placeholders),
            "[EMAIL_1], [EMAIL_2], [EMAIL_1], card [CARD_1]");
  EXPECT_THAT(placeholders.added(), ElementsAre(PlaceholderEntry{"[EMAIL_1]", "a@x.io"},
                                                PlaceholderEntry{"[EMAIL_2]", "b@x.io"},
                                                PlaceholderEntry{"[CARD_1]", "4539578763621486"}));
}

TEST(Masking, ContinuesTheConversationsNumberingAndCountsItsValues) {
  // The state brings one known value but says that three emails and one phone number have been
  // numbered, so the size starts at 3 + 1 = 4.
  ConversationPlaceholders placeholders(
      ConversationState{{{"[EMAIL_3]", "c@x.io"}}, {{"EMAIL", 3}, {"PHONE", 1}}});
  EXPECT_EQ(placeholders.size(), 4u);
  const std::string text = "c@x.io and d@x.io, +1 415 555 0100";
  const std::vector<Finding> findings{spanOf(Kind::email, text, "c@x.io"),
                                      spanOf(Kind::email, text, "d@x.io"),
                                      spanOf(Kind::paymentCard, text, "+1 415 555 0100")};
  EXPECT_EQ(maskText(text, findings, placeholders), "[EMAIL_3] and [EMAIL_4], [CARD_1]");
  EXPECT_THAT(placeholders.added(), ElementsAre(PlaceholderEntry{"[EMAIL_4]", "d@x.io"},
                                                PlaceholderEntry{"[CARD_1]", "+1 415 555 0100"}));
  EXPECT_EQ(placeholders.size(), 6u);
}

TEST(Masking, APlaceholderNamesItsTypeAndNumber) {
  const auto email = parsePlaceholder("[AWS_ACCESS_KEY_12]");
  ASSERT_TRUE(email);
  EXPECT_EQ(email->type, "AWS_ACCESS_KEY");
  EXPECT_EQ(email->number, 12);
  // In turn: no separator, no digits, a character after the digits, no brackets, and a text too
  // short that never closes.
  for (std::string_view text : {"[EMAIL]", "[EMAIL_]", "[EMAIL_1x]", "EMAIL_1", "[_1"}) {
    EXPECT_FALSE(parsePlaceholder(text)) << text;
  }
}

TEST(Restore, PutsBackKnownPlaceholdersAndLeavesOtherBracketsAlone) {
  const std::vector<PlaceholderEntry> entries{{"[EMAIL_1]", "a@x.io"}, {"[CARD_1]", "4539"}};
  // "[EMAIL_9]" has a placeholder's form but no entry, so it stays, as do the brackets of ordinary
  // code. The two joined literals are one expected text, for two placeholders with nothing between
  // them.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Dear [EMAIL_1], card [CARD_1].", "Dear a@x.io, card 4539."},
      {"[EMAIL_1][EMAIL_1]",
       "a@x.io"
       "a@x.io"},
      {"[[EMAIL_1]] and [EMAIL_9] and [x]", "[a@x.io] and [EMAIL_9] and [x]"},
      {"unclosed [EMAIL_1", "unclosed [EMAIL_1"},
      {"a[i] = b[j]; ]]", "a[i] = b[j]; ]]"},
      {"", ""},
  };
  for (const auto& [masked, restored] : cases) EXPECT_EQ(restoreText(masked, entries), restored);
}

}  // namespace
}  // namespace ml::cp
