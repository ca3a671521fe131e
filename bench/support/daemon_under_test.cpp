#include "bench/support/daemon_under_test.h"

#include <csignal>
#include <stdexcept>
#include <string>

#include "agent/daemon/log_lines.h"

namespace ml::bench {

DaemonUnderTest::DaemonUnderTest(const std::string& backendURL)
    : socketPath_(home_ / "agent.sock") {
  testing::ChildOptions options;
  options.environment = {{"HOME", home_.path()},
                         {"ML_AGENT_SOCKET", socketPath_},
                         {"ML_AGENT_TOKEN", std::string(kAgentToken)},
                         {"ML_BACKEND_URL", backendURL}};
  options.workingDirectory = home_.path();
  options.standardErrorFile = home_ / "daemon.log";
  process_ = std::make_unique<testing::ChildProcess>(DAEMON_BINARY, options);
  if (!process_->waitForOutput(std::string(agentd::message::kListening))) {
    throw std::runtime_error("the daemon did not start:\n" + process_->standardError());
  }
}

DaemonUnderTest::~DaemonUnderTest() {
  process_->signal(SIGTERM);
  process_->waitForExit();
}

}  // namespace ml::bench
