#pragma once

// The built companion run as a process on a scenario, as a user runs it.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ml::companion::testing {

// Claude in front with a composer (focused), a search field and a send button; a test appends
// its acts.
inline constexpr std::string_view kClaudeDesk = R"(app claude "com.anthropic.claudefordesktop"
element window AXWindow in claude frame 0 0 1200 800
element composer AXTextArea in window frame 300 650 700 80
element search AXTextField in window frame 300 10 400 30
element send AXButton in window description "Send message" frame 1010 690 32 32 sends composer
front claude
focus composer
)";

struct CompanionRun {
  int status;
  std::vector<std::string> output;      // standard output, line by line
  std::vector<std::string> transcript;  // standard error, line by line
};

inline std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Runs the companion on `scenario` with the daemon's socket at `socketPath`; without a
// scenario, ML_SIM_SCENARIO is left unset.
inline CompanionRun runCompanion(const ml::testing::TempDir& dir, const std::string& socketPath,
                                 const std::optional<std::string>& scenario,
                                 std::vector<std::string> arguments = {}) {
  ml::testing::ChildOptions options;
  options.arguments = std::move(arguments);
  options.environment = {{"HOME", dir.path()}, {"ML_AGENT_SOCKET", socketPath}};
  if (scenario) {
    std::ofstream(dir / "run.scenario") << *scenario;
    options.environment["ML_SIM_SCENARIO"] = dir / "run.scenario";
  }
  options.standardOutputFile = dir / "companion.out";
  options.standardErrorFile = dir / "companion.err";
  ml::testing::ChildProcess companion(ML_COMPANION_PROGRAM, options);
  const int status = companion.waitForExit();
  return {status, linesOf(dir / "companion.out"), linesOf(dir / "companion.err")};
}

}  // namespace ml::companion::testing
