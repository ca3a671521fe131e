#pragma once

// The built daemon run as a process with its own HOME, listening on a socket in a temporary
// directory and relaying to the control plane at a base URL. Its program is ML_DAEMON_PROGRAM.

#include <signal.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "agent/daemon/log_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ml::testing {

class DaemonProcess {
 public:
  DaemonProcess(const TempDir& dir, const std::string& backendURL, const std::string& token)
      : socketPath_(dir / "run/agent.sock") {
    ChildOptions options;
    options.environment = {{"ML_AGENT_TOKEN", token},
                           {"ML_BACKEND_URL", backendURL},
                           {"ML_AGENT_SOCKET", socketPath_},
                           {"HOME", dir.path()}};
    options.standardErrorFile = dir / "daemon.log";
    process_ = std::make_unique<ChildProcess>(ML_DAEMON_PROGRAM, options);
    if (!process_->waitForOutput(std::string(agentd::message::kListening))) {
      throw std::runtime_error("the daemon did not come up:\n" + process_->standardError());
    }
  }

  const std::string& socketPath() const { return socketPath_; }

  // SIGTERM, then the exit status.
  int stop() {
    process_->signal(SIGTERM);
    return process_->waitForExit();
  }

 private:
  std::string socketPath_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace ml::testing
