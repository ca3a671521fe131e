/*
 * Runs one table of cases through both daemonSocket and companionSocket and compares the path, the
 * source and the ignored flag of each result. A row holds the inputs of both programs side by
 * side, so it shows where their rules agree and where they part. The rows without a machine file
 * come first, then those with one.
 */
#include "common/socket_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ml {
namespace {

// One set of inputs and what each program must make of it. The environment and the machine file go
// to both calls, fromFile only to the daemon and homeDirectory only to the companion, which is why
// HOME and homeDirectory can differ within a row.
struct SocketPathCase {
  const char* what;
  Environment environment;
  // Empty means that no machine file is in force, which is not the same as one in force whose
  // socketPath is empty.
  std::optional<MachineSocket> machine;
  std::string fromFile;       // the daemon's user configuration file
  std::string homeDirectory;  // the companion's
  // An expected choice written with two values leaves variableIgnored at its default, false.
  SocketChoice daemon;
  SocketChoice companion;
};

constexpr auto kMachine = SocketSource::machineFile;
constexpr auto kVariable = SocketSource::variable;
constexpr auto kUserFile = SocketSource::userFile;
constexpr auto kDefault = SocketSource::fallback;

TEST(SocketPath, EachProgramByItsOwnRuleUntilAMachineFileDecidesForBoth) {
  // Two rows need care. For "~/run//ml.sock" the daemon's joined path is cleaned to
  // "/home/u/run/ml.sock", while the companion appends "/run//ml.sock" to "/Users/ada" and keeps
  // both slashes. For an empty variable beside a machine file the flags differ: the daemon counts
  // the variable as unset, so nothing was ignored, and the companion counts it as set.
  const std::vector<SocketPathCase> cases{
      {"the variable wins",
       {{"ML_AGENT_SOCKET", "/tmp/x.sock"}, {"HOME", "/home/u"}},
       std::nullopt,
       "/f.sock",
       "/Users/ada",
       {"/tmp/x.sock", kVariable},
       {"/tmp/x.sock", kVariable}},
      {"the variable verbatim",
       {{"ML_AGENT_SOCKET", " /tmp//x.sock "}},
       std::nullopt,
       "",
       "/Users/ada",
       {" /tmp//x.sock ", kVariable},
       {" /tmp//x.sock ", kVariable}},
      {"an empty variable: unset for the daemon, kept by the companion",
       {{"ML_AGENT_SOCKET", ""}, {"HOME", "/home/u"}},
       std::nullopt,
       "/f.sock",
       "/Users/ada",
       {"/f.sock", kUserFile},
       {"", kVariable}},
      {"the file's path verbatim",
       {{"HOME", "/home/u"}},
       std::nullopt,
       "run//agent.sock",
       "/Users/ada",
       {"run//agent.sock", kUserFile},
       {"/Users/ada/.marrowlinden/agent.sock", kDefault}},
      {"the default: HOME cleaned for the daemon, the home directory as it is for the companion",
       {{"HOME", "/home/u/"}},
       std::nullopt,
       "",
       "/Users/ada/",
       {"/home/u/.marrowlinden/agent.sock", kDefault},
       {"/Users/ada//.marrowlinden/agent.sock", kDefault}},
      {"no home",
       {{"HOME", ""}},
       std::nullopt,
       "",
       "",
       {".marrowlinden/agent.sock", kDefault},
       {"/.marrowlinden/agent.sock", kDefault}},
      {"the machine file's path beats the variable and the user's file",
       {{"ML_AGENT_SOCKET", "/tmp/x.sock"}, {"HOME", "/home/u"}},
       MachineSocket{"/etc/m.json", "/var/run/ml.sock"},
       "/f.sock",
       "/Users/ada",
       {"/var/run/ml.sock", kMachine, true},
       {"/var/run/ml.sock", kMachine, true}},
      {"a machine file without a socket path: the default, and even an empty variable ignored",
       {{"ML_AGENT_SOCKET", ""}, {"HOME", "/home/u"}},
       MachineSocket{"/etc/m.json", ""},
       "/f.sock",
       "/Users/ada",
       {"/home/u/.marrowlinden/agent.sock", kDefault, false},
       {"/Users/ada/.marrowlinden/agent.sock", kDefault, true}},
      {"~ is each user's home",
       {{"HOME", "/home/u/"}},
       MachineSocket{"/etc/m.json", "~/run//ml.sock"},
       "",
       "/Users/ada",
       {"/home/u/run/ml.sock", kMachine},
       {"/Users/ada/run//ml.sock", kMachine}},
      {"~ alone is the home",
       {{"HOME", "/home/u"}},
       MachineSocket{"/etc/m.json", "~"},
       "",
       "/Users/ada",
       {"/home/u", kMachine},
       {"/Users/ada", kMachine}},
      {"~user is not expanded",
       {{"HOME", "/home/u"}},
       MachineSocket{"/etc/m.json", "~ada/ml.sock"},
       "",
       "/Users/ada",
       {"~ada/ml.sock", kMachine},
       {"~ada/ml.sock", kMachine}},
  };
  // The checks do not stop the loop, so one run reports every failing row, each by its
  // description.
  for (const auto& c : cases) {
    const auto daemon = daemonSocket(c.environment, c.fromFile, c.machine);
    EXPECT_EQ(daemon.path, c.daemon.path) << c.what;
    EXPECT_EQ(daemon.source, c.daemon.source) << c.what;
    EXPECT_EQ(daemon.variableIgnored, c.daemon.variableIgnored) << c.what;
    const auto companion = companionSocket(c.environment, c.homeDirectory, c.machine);
    EXPECT_EQ(companion.path, c.companion.path) << c.what;
    EXPECT_EQ(companion.source, c.companion.source) << c.what;
    EXPECT_EQ(companion.variableIgnored, c.companion.variableIgnored) << c.what;
  }
}

}  // namespace
}  // namespace ml
