#include "agent/companion/platform/geometry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

namespace ml::companion::platform {
namespace {

struct ContainsCase {
  const char* what;
  Rect rect;
  Point point;
  bool inside;
};

class Contains : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(Contains, FollowsTheHalfOpenRuleOfCoreGraphics) {
  EXPECT_EQ(contains(GetParam().rect, GetParam().point), GetParam().inside);
}

constexpr Rect kButton{{100, 200}, {40, 20}};
constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Edges, Contains,
    ::testing::Values(
        ContainsCase{"centre", kButton, {120, 210}, true},
        ContainsCase{"minimum corner", kButton, {100, 200}, true},
        ContainsCase{"minimum x edge", kButton, {100, 215}, true},
        ContainsCase{"maximum x edge", kButton, {140, 210}, false},
        ContainsCase{"maximum y edge", kButton, {120, 220}, false},
        ContainsCase{"just inside the maximum", kButton, {139.99, 219.99}, true},
        ContainsCase{"left of it", kButton, {99.99, 210}, false},
        ContainsCase{"negative size, standardised", {{140, 220}, {-40, -20}}, {120, 210}, true},
        ContainsCase{"zero width", {{100, 200}, {0, 20}}, {100, 200}, false},
        ContainsCase{"null rectangle", {{kInfinity, kInfinity}, {0, 0}}, {0, 0}, false}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(IsEmpty, ZeroWidthOrHeightOrNullIsEmptyAndTheOriginDoesNotMatter) {
  EXPECT_TRUE(isEmpty({{10, 10}, {0, 5}}));
  EXPECT_TRUE(isEmpty({{10, 10}, {5, 0}}));
  EXPECT_TRUE(isEmpty({{kInfinity, 0}, {5, 5}}));
  EXPECT_FALSE(isEmpty({{0, 0}, {5, 5}}));
  EXPECT_FALSE(isEmpty({{0, 0}, {-5, 5}}));
}

}  // namespace
}  // namespace ml::companion::platform
