#pragma once

// Where the daemon's socket is, as each program works it out. The two rules differ on purpose:
// the daemon treats an empty ML_AGENT_SOCKET as unset, as it does every variable it reads, while
// the companion takes it as the user's choice, kept as it is.

#include <string>
#include <string_view>

#include "common/environment.h"

namespace ml {

inline constexpr std::string_view kSocketVariable = "ML_AGENT_SOCKET";
// Below the home directory: the user's configuration file and the socket.
inline constexpr std::string_view kAgentDirectoryName = ".marrowlinden";
inline constexpr std::string_view kSocketFileName = "agent.sock";

// ~/.marrowlinden, cleaned; with HOME unset or empty, the relative directory ".marrowlinden".
std::string daemonAgentDirectory(const Environment& environment);

// The variable when it is set and not empty, else `fromFile` (the configuration file's) when not
// empty, else agent.sock in daemonAgentDirectory.
std::string daemonSocketPath(const Environment& environment, std::string_view fromFile);

// The variable when it is set, even empty, else "/.marrowlinden/agent.sock" appended to the home
// directory as it is.
std::string companionSocketPath(const Environment& environment, std::string_view homeDirectory);

}  // namespace ml
