#pragma once

// The built control plane run as a process with its settings in the environment, on a port of
// its choosing unless one is given. Its program is ML_CONTROL_PLANE_PROGRAM.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ml::testing {

inline constexpr std::string_view kControlPlaneListening = "[startup] listening on 127.0.0.1:";

// Agents' tokens are read from `dir`/tokens, the database is `dir`/cp.db.
class ControlPlaneProcess {
 public:
  ControlPlaneProcess(const TempDir& dir, const std::string& adminToken, int port = 0,
                      const std::map<std::string, std::string>& extra = {}) {
    ChildOptions options;
    options.environment = {{"ML_CP_TOKENS_FILE", dir / "tokens"},
                           {"ML_CP_DATABASE", dir / "cp.db"},
                           {"ML_CP_LISTEN", "127.0.0.1:" + std::to_string(port)},
                           {"ML_CP_ADMIN_TOKEN", adminToken},
                           {"ML_CP_MAX_BODY_BYTES", "65536"}};
    options.environment.insert(extra.begin(), extra.end());
    options.workingDirectory = dir.path();
    options.standardErrorFile = dir / ("control-plane-" + std::to_string(++starts_) + ".log");
    process = std::make_unique<ChildProcess>(ML_CONTROL_PLANE_PROGRAM, options);
    if (!process->waitForOutput(std::string(kControlPlaneListening))) return;
    const std::string log = process->standardError();
    this->port =
        std::stoi(log.substr(log.find(kControlPlaneListening) + kControlPlaneListening.size()));
  }

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::unique_ptr<ChildProcess> process;
  int port = 0;  // 0 when it did not come up

 private:
  static inline int starts_ = 0;
};

}  // namespace ml::testing
