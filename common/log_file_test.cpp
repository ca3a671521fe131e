#include "common/log_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ml {
namespace {

TEST(LogFileOption, TheNextArgumentWithTildeForTheHome) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> path;
  };
  const Environment environment{{"HOME", "/Users/ada"}};
  const Case cases[] = {
      {{"daemon"}, std::nullopt},
      {{"daemon", "--log-file", "~/Library/Logs/Marrowlinden/daemon.log"},
       "/Users/ada/Library/Logs/Marrowlinden/daemon.log"},
      {{"companion", "--observe-only", "--log-file", "/var/log/c.log"}, "/var/log/c.log"},
      {{"companion", "--log-file", "~ada/c.log"}, "~ada/c.log"},
      {{"companion", "--log-file=/x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = logFileOption(c.arguments, environment);
    ASSERT_TRUE(path.ok()) << c.arguments.back();
    EXPECT_EQ(*path, c.path) << c.arguments.back();
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"daemon", "--log-file"}, {"daemon", "--log-file", ""}}) {
    const auto missing = logFileOption(arguments, environment);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), (Error{ErrorKind::malformed, "--log-file needs a path"}));
  }
}

}  // namespace
}  // namespace ml
