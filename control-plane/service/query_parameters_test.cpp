/*
 * Checks the number parser through its two entry points: a table drives numberParameter with the
 * lower bound fixed at 1, and a few direct calls pin down what wholeNumber takes for digits.
 */
#include "control-plane/service/query_parameters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <variant>

#include "control-plane/service/log_lines.h"

namespace ml::cp {
namespace {

// A number outside its bounds, or not a whole number, is refused with what the parameter takes;
// only an absent parameter takes the default.
TEST(NumberParameter, TakesAWholeNumberWithinItsBoundsAndRefusesAnythingElse) {
  struct Case {
    QueryParameters parameters;
    std::optional<std::int64_t> fallback;
    std::int64_t high;
    // The alternative held decides the check: a number means the read must succeed with it, a
    // string means it must fail with that exact text.
    std::variant<std::int64_t, std::string> result;  // the number, or the error's text
  };
  // The expected texts come from the same format strings as the code's, so a change of wording
  // does not break the cases.
  const std::string wantTo = fmt::format(message::kWantNumberTo, "limit", 1, 1000);
  const std::string wantUp = fmt::format(message::kWantNumberFrom, "limit", 1);
  const Case cases[] = {
      {{}, 100, 1000, 100},
      {{{"other", "5"}}, 100, 1000, 100},
      {{}, std::nullopt, 1000, fmt::format(message::kParameterMissing, "limit")},
      {{{"limit", "1"}}, 100, 1000, 1},
      {{{"limit", "1000"}}, 100, 1000, 1000},
      {{{"limit", "0"}}, 100, 1000, wantTo},
      {{{"limit", "1001"}}, 100, 1000, wantTo},
      {{{"limit", ""}}, 100, 1000, wantTo},
      {{{"limit", "10x"}}, 100, 1000, wantTo},
      {{{"limit", "x"}}, 100, 1000, wantTo},
      {{{"limit", "-5"}}, 100, 1000, wantTo},
      {{{"limit", "+5"}}, 100, 1000, wantTo},
      {{{"limit", " 5"}}, 100, 1000, wantTo},
      {{{"limit", "5.0"}}, 100, 1000, wantTo},
      {{{"limit", "9223372036854775807"}}, std::nullopt, kNoUpperBound, kNoUpperBound},
      {{{"limit", "99999999999999999999"}}, std::nullopt, kNoUpperBound, wantUp},
      {{{"limit", "0"}}, std::nullopt, kNoUpperBound, wantUp},
  };
  for (const auto& c : cases) {
    const auto read = numberParameter(c.parameters, "limit", c.fallback, 1, c.high);
    // The label is the raw value of the first parameter, so a failure shows which row of the table
    // it came from.
    const std::string label = c.parameters.empty() ? "(none)" : c.parameters.begin()->second;
    if (const auto* number = std::get_if<std::int64_t>(&c.result)) {
      // ASSERT stops the test here, before the next line reads a value that a failed result does
      // not hold.
      ASSERT_TRUE(read.ok()) << label << ": " << read.error().text;
      EXPECT_EQ(*read, *number) << label;
    } else {
      ASSERT_FALSE(read.ok()) << label;
      EXPECT_EQ(read.error(), (Error{ErrorKind::malformed, std::get<std::string>(c.result)}))
          << label;
    }
  }
}

TEST(WholeNumber, IsDigitsAloneWithinTheBounds) {
  EXPECT_EQ(wholeNumber("0", 0, 10), 0);
  // Leading zeros are digits like any other, so "007" is 7.
  EXPECT_EQ(wholeNumber("007", 0, 10), 7);
  // Zero lies within the bounds, so it is the sign alone that refuses this one.
  EXPECT_EQ(wholeNumber("-0", 0, 10), std::nullopt);
  EXPECT_EQ(wholeNumber("11", 0, 10), std::nullopt);
  EXPECT_EQ(wholeNumber("", 0, 10), std::nullopt);
}

}  // namespace
}  // namespace ml::cp
