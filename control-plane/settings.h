#pragma once

// The control plane's settings: the environment, then an optional settings file, then defaults.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "agent/common/result.h"

namespace ml::cp {

struct Settings {
  std::string host = "127.0.0.1";  // the daemon's default base URL points here
  int port = 4001;                 // 0: any free port
  std::string tokensFile;
  std::string policyFile;  // empty: the built-in policy
  std::string database = "control-plane.db";
  std::size_t maxBodyBytes = 8 << 20;  // a 4 MiB socket line, escaped, still fits
  std::chrono::seconds mappingTtl{24 * 60 * 60};
  std::chrono::days retention{90};  // alerts and inspection records older than this are purged
  std::optional<std::size_t> maxDatabaseBytes;  // none: as large as the disk allows
  std::size_t threads = 64;  // each keep-alive connection holds one while it is open
  std::string adminToken;    // empty: the admin API answers 401 to everyone

  // For the start-up line: everything but the listen address and the admin token.
  std::string describe() const;
};

// Returns the value of an environment variable, or nothing when it is unset or empty.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> processEnvironment(const std::string& name);

Result<Settings> loadSettings(const Environment& environment);

}  // namespace ml::cp
