#pragma once

// Where the daemon's socket is, as each program works it out. While a machine file is in force
// (machine_config.h) it alone decides, for both programs: its socketPath, else the per-user
// default, and ML_AGENT_SOCKET is ignored, so that a user cannot point the companion at a socket
// of their own. Otherwise the two rules differ on purpose: the daemon treats an empty
// ML_AGENT_SOCKET as unset, as it does every variable it reads, while the companion takes it as
// the user's choice, kept as it is.

#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"

namespace ml {

inline constexpr std::string_view kSocketVariable = "ML_AGENT_SOCKET";
// Below the home directory: the user's configuration file and the socket.
inline constexpr std::string_view kAgentDirectoryName = ".marrowlinden";
inline constexpr std::string_view kSocketFileName = "agent.sock";

// A machine file in force: its path, and its socketPath member, empty when it sets none. In the
// member "~" stands for each user's home ("~/.marrowlinden/agent.sock").
struct MachineSocket {
  std::string file;
  std::string socketPath;
};

enum class SocketSource {
  machineFile,  // the machine file's socketPath
  variable,     // ML_AGENT_SOCKET
  userFile,     // the daemon's user configuration file
  fallback,     // the per-user default
};

struct SocketChoice {
  std::string path;
  SocketSource source = SocketSource::fallback;
  // ML_AGENT_SOCKET was set, and a machine file in force decided instead.
  bool variableIgnored = false;
};

// ~/.marrowlinden, cleaned; with HOME unset or empty, the relative directory ".marrowlinden".
std::string daemonAgentDirectory(const Environment& environment);

// With a machine file: its socketPath, "~" being HOME (cleaned, as the default), else agent.sock
// in daemonAgentDirectory. Without: the variable when it is set and not empty, else `fromFile`
// (the user's configuration file's) when not empty, else agent.sock in daemonAgentDirectory.
SocketChoice daemonSocket(const Environment& environment, std::string_view fromFile,
                          const std::optional<MachineSocket>& machine);

// With a machine file: its socketPath, "~" being the home directory as it is, else
// "/.marrowlinden/agent.sock" appended to the home directory as it is. Without: the variable when
// it is set, even empty, else that default.
SocketChoice companionSocket(const Environment& environment, std::string_view homeDirectory,
                             const std::optional<MachineSocket>& machine);

}  // namespace ml
