#include "common/socket_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ml {
namespace {

struct SocketPathCase {
  const char* what;
  Environment environment;
  std::string fromFile;       // the daemon's configuration file
  std::string homeDirectory;  // the companion's
  std::string daemon;
  std::string companion;
};

TEST(SocketPath, EachProgramByItsOwnRule) {
  const std::vector<SocketPathCase> cases{
      {"the variable wins",
       {{"ML_AGENT_SOCKET", "/tmp/x.sock"}, {"HOME", "/home/u"}},
       "/f.sock",
       "/Users/ada",
       "/tmp/x.sock",
       "/tmp/x.sock"},
      {"the variable verbatim",
       {{"ML_AGENT_SOCKET", " /tmp//x.sock "}},
       "",
       "/Users/ada",
       " /tmp//x.sock ",
       " /tmp//x.sock "},
      {"an empty variable: unset for the daemon, kept by the companion",
       {{"ML_AGENT_SOCKET", ""}, {"HOME", "/home/u"}},
       "/f.sock",
       "/Users/ada",
       "/f.sock",
       ""},
      {"the file's path verbatim",
       {{"HOME", "/home/u"}},
       "run//agent.sock",
       "/Users/ada",
       "run//agent.sock",
       "/Users/ada/.marrowlinden/agent.sock"},
      {"the default: HOME cleaned for the daemon, the home directory as it is for the companion",
       {{"HOME", "/home/u/"}},
       "",
       "/Users/ada/",
       "/home/u/.marrowlinden/agent.sock",
       "/Users/ada//.marrowlinden/agent.sock"},
      {"no home", {{"HOME", ""}}, "", "", ".marrowlinden/agent.sock", "/.marrowlinden/agent.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daemonSocketPath(c.environment, c.fromFile), c.daemon) << c.what;
    EXPECT_EQ(companionSocketPath(c.environment, c.homeDirectory), c.companion) << c.what;
  }
}

}  // namespace
}  // namespace ml
