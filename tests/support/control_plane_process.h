#pragma once

// The built control plane run as a process with its settings in the environment, on a port of
// its choosing unless one is given. Its program is ML_CONTROL_PLANE_PROGRAM.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "control-plane/server/log_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace ml::testing {

// Its start-up line names where it listens as a URL, whose scheme says http or https: the line's
// start, up to the URL.
inline constexpr std::string_view kControlPlaneListening =
    cp::message::kListening.substr(0, cp::message::kListening.find("{}"));

// Agents' tokens are read from `dir`/tokens, the database is `dir`/cp.db; `extra` adds to the
// settings or replaces them.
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
    for (const auto& [name, value] : extra) options.environment[name] = value;
    options.workingDirectory = dir.path();
    options.standardErrorFile = dir / ("control-plane-" + std::to_string(++starts_) + ".log");
    process = std::make_unique<ChildProcess>(ML_CONTROL_PLANE_PROGRAM, options);
    if (!process->waitForOutput(std::string(kControlPlaneListening))) return;
    const std::string log = process->standardError();
    const auto start = log.find(kControlPlaneListening) + kControlPlaneListening.size();
    url_ = log.substr(start, log.find(' ', start) - start);
    this->port = std::stoi(url_.substr(url_.rfind(':') + 1));
  }

  // As the start-up line gives it: http://127.0.0.1:PORT, or https://.
  const std::string& baseURL() const { return url_; }

  std::unique_ptr<ChildProcess> process;
  int port = 0;  // 0 when it did not come up

 private:
  static inline int starts_ = 0;
  std::string url_;
};

}  // namespace ml::testing
