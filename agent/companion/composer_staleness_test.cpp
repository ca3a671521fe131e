#include "agent/companion/composer_staleness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ml::companion {
namespace {

using platform::Seconds;

struct StaleCase {
  const char* what;
  std::optional<double> lastMatchAgo;
  std::optional<double> firstUnmatchedAgo;
  double duration;
  bool suspected;
};

class Staleness : public ::testing::TestWithParam<StaleCase> {};

TEST_P(Staleness, MeasuresFromTheLastMatchElseFromTheFirstUnmatchedSighting) {
  const std::string app = "com.openai.codex";
  const platform::WallTime now{Seconds{1000}};
  TapContext context;
  if (GetParam().lastMatchAgo) {
    context.lastComposerMatch[app] = now - Seconds{*GetParam().lastMatchAgo};
  }
  if (GetParam().firstUnmatchedAgo) {
    context.firstSeenUnmatched[app] = now - Seconds{*GetParam().firstUnmatchedAgo};
  }
  EXPECT_EQ(staleDuration(app, context, now).count(), GetParam().duration);
  EXPECT_EQ(selectorBreakageSuspected(app, context, now, Seconds{30}), GetParam().suspected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Staleness,
    ::testing::Values(StaleCase{"nothing_known", std::nullopt, std::nullopt, 0, false},
                      StaleCase{"last_match_wins", 45, 5, 45, true},
                      StaleCase{"last_match_recent", 5, 100, 5, false},
                      StaleCase{"first_unmatched", std::nullopt, 31, 31, true},
                      StaleCase{"exactly_the_threshold", 30, std::nullopt, 30, false},
                      StaleCase{"just_past", 30.5, std::nullopt, 30.5, true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ml::companion
