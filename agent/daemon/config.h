#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.h"
#include "common/machine_config.h"
#include "common/result.h"
#include "common/settings_file.h"
#include "common/socket_path.h"

namespace ml::agentd {

using ml::FileConfig;

// The resolved settings; the first three are set after a successful resolution.
struct Config {
  std::string BackendURL;
  std::string Token;
  std::string SocketPath;
  // The certificate authorities (a PEM bundle) an https control plane is verified against, in
  // place of the system's; empty: the system's.
  std::string CaFile;
  // Where the settings came from, for the start-up log: the machine file in force, if any, and
  // what decided the socket.
  std::optional<MachineConfig> machine = {};
  SocketChoice socket = {};
};

inline constexpr std::string_view kDefaultBackendURL = "http://127.0.0.1:4001";

// config.json in daemonAgentDirectory (common/socket_path.h).
std::string defaultConfigPath(const Environment& environment);

// Why start-up fails without a token, and where to write one (`configPath`).
std::string noTokenMessage(std::string_view configPath);

// Never fails: a file that is missing, unreadable, not a regular file, too large or malformed
// yields empty fields.
FileConfig loadFileConfig(const Environment& environment);

// The token and the control-plane URL from the machine file (loadMachineConfig, from
// `machineFile`) when it sets them; else each setting from its environment variable (set and
// non-empty), else from the user's file, else its default. The socket follows daemonSocket: the
// machine file's while one is in force. The CA file is read as the URL is, except that a machine
// file that sets the URL decides it alone, by setting it or not: a user who chose the
// authorities could have a proxy of theirs answer for the control plane. A machine file that
// cannot be used fails the resolution; so does a missing token, as malformed.
Result<Config> LoadConfig(const MachineFilePlace& machineFile, const Environment& environment);

// While a machine file is in force, the start-up lines that say where the socket path came from
// and which variables the file overruled; without one, none: the start-up line says it all.
std::vector<std::string> settingsSourceLines(const Config& config);

}  // namespace ml::agentd
