#include "agent/companion/text.h"

#include <gtest/gtest.h>

#include <string>

namespace ml::companion {
namespace {

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

struct PreviewCase {
  const char* what;
  std::string text;
  std::string preview;
};

class Preview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(Preview, ShowsTheFirstSixtyUserPerceivedCharacters) {
  EXPECT_EQ(preview(GetParam().text), GetParam().preview);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Preview,
    ::testing::Values(
        PreviewCase{"empty", "", "\"\""},
        PreviewCase{"sixty", repeat("a", 60), "\"" + repeat("a", 60) + "\""},
        PreviewCase{"sixty_one", repeat("a", 61), "\"" + repeat("a", 60) + "…\""},
        // e + combining acute, a family emoji joined by ZWJs, a flag: one character each.
        PreviewCase{"combining_marks", repeat("e\u0301", 61), "\"" + repeat("e\u0301", 60) + "…\""},
        PreviewCase{"emoji_sequences", repeat("\U0001F469\u200D\U0001F469\u200D\U0001F467", 60),
                    "\"" + repeat("\U0001F469\u200D\U0001F469\u200D\U0001F467", 60) + "\""},
        PreviewCase{"flags", repeat("\U0001F1EB\U0001F1F7", 61),
                    "\"" + repeat("\U0001F1EB\U0001F1F7", 60) + "…\""},
        PreviewCase{"crlf_is_one", repeat("\r\n", 61), "\"" + repeat("\r\n", 60) + "…\""},
        PreviewCase{"line_breaks_kept", "a\nb", "\"a\nb\""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(LowerCase, FollowsTheFullUnicodeMapping) {
  EXPECT_EQ(toLowerCase("SEND Message"), "send message");
  EXPECT_EQ(toLowerCase("\u00C9T\u00C9"), "\u00E9t\u00E9");
  EXPECT_EQ(toLowerCase("\u0130"), "i\u0307") << "one capital, two lower-case code points";
  EXPECT_EQ(toLowerCase("\u03A3\u0395\u039D\u0394"), "\u03C3\u03B5\u03BD\u03B4");
}

}  // namespace
}  // namespace ml::companion
