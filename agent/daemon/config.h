#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/json.h"
#include "common/result.h"

namespace ml::agentd {

// The contents of the configuration file; a field is empty when the file does not set it.
struct FileConfig {
  std::string Token;
  std::string BackendURL;
  std::string SocketPath;
  std::string CaFile;
};

// The resolved settings; the first three are set after a successful resolution.
struct Config {
  std::string BackendURL;
  std::string Token;
  std::string SocketPath;
  // The certificate authorities (a PEM bundle) an https control plane is verified against, in
  // place of the system's; empty: the system's.
  std::string CaFile;
};

inline constexpr std::string_view kDefaultBackendURL = "http://127.0.0.1:4001";

// The machine's configuration file, which an administrator (or a device-management script)
// writes as root: its token and control-plane URL win over everything a user can set. Its
// place can be moved with ML_MANAGED_CONFIG.
inline constexpr std::string_view kManagedConfigPath =
#ifdef __APPLE__
    "/Library/Application Support/Marrowlinden/config.json";
#else
    "/etc/marrowlinden/config.json";
#endif

// config.json in daemonAgentDirectory (common/socket_path.h).
std::string defaultConfigPath(const Environment& environment);

// Why start-up fails without a token, and where to write one (`configPath`).
std::string noTokenMessage(std::string_view configPath);

// Never fails: a file that is missing, unreadable or malformed yields empty fields.
FileConfig loadFileConfig(const Environment& environment);

std::string managedConfigPath(const Environment& environment);

// The machine's file, when there is one. Unlike the user's file, a machine file that is there
// but cannot be read (a system error) or parsed (malformed) is an error: the administrator meant
// it to hold.
Result<std::optional<FileConfig>> loadManagedConfig(const Environment& environment);

// The token and the control-plane URL from the machine's file when it sets them; else each
// setting from its environment variable (set and non-empty), else from the user's file, else its
// default. The socket is the user's: the machine's file does not set it (daemonSocketPath). The CA
// file is read as the URL is, except that a machine file that sets the URL decides it alone, by
// setting it or not: a user who chose the authorities could have a proxy of theirs answer for the
// control plane. Only the token has no default: without one, resolution fails as malformed.
Result<Config> LoadConfig(const Environment& environment);

}  // namespace ml::agentd

namespace ml::json {

template <>
struct Layout<agentd::FileConfig> {
  using R = agentd::FileConfig;
  static constexpr std::array fields{
      Field<R>{"token", &R::Token}, Field<R>{"backendUrl", &R::BackendURL},
      Field<R>{"socketPath", &R::SocketPath}, Field<R>{"caFile", &R::CaFile}};
};

}  // namespace ml::json
