#include "common/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ml {
namespace {

TEST(CleanPath, ProcessesPathsLexically) {
  const std::vector<std::pair<std::string, std::string>> cases{{"", "."},
                                                               {".", "."},
                                                               {"/", "/"},
                                                               {"//a//b/", "/a/b"},
                                                               {"a/./b", "a/b"},
                                                               {"a/../b", "b"},
                                                               {"../a", "../a"},
                                                               {"/../a", "/a"},
                                                               {"a/b/../..", "."},
                                                               {"./.marrowlinden", ".marrowlinden"},
                                                               {"../../x/..", "../.."}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(cleanPath(input), expected) << input;
  EXPECT_EQ(joinPath("/home/u/", ".marrowlinden"), "/home/u/.marrowlinden");
  EXPECT_EQ(joinPath(".", ".marrowlinden"), ".marrowlinden");
}

TEST(BelowHome, OnlyALoneTildeOrOneBeforeASeparatorStandsForTheHome) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"~", ""},
      {"~/", "/"},
      {"~/Library/Logs", "/Library/Logs"},
      {"~ada/x", std::nullopt},
      {"/~/x", std::nullopt},
      {"", std::nullopt},
      {"x~/y", std::nullopt}};
  for (const auto& [path, expected] : cases) EXPECT_EQ(belowHome(path), expected) << path;
}

}  // namespace
}  // namespace ml
