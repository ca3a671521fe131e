#include "common/paths.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ml
