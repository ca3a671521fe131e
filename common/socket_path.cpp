/*
 * Works out the socket path for the daemon and for the companion, together with the source that
 * decided it. Both functions look at the machine file first and then at the variable; the daemon
 * alone goes on to the path from its user's file, and each ends at a default below its own home
 * directory. The daemon builds paths with joinPath while the companion appends text, so the two
 * can spell one directory differently.
 */
#include "common/socket_path.h"

#include "common/paths.h"

namespace ml {
namespace {

std::string daemonHome(const Environment& environment) {
  return nonEmptyVariable(environment, "HOME").value_or(".");
}

std::string companionDefault(std::string_view homeDirectory) {
  std::string path(homeDirectory);
  path.append("/").append(kAgentDirectoryName).append("/").append(kSocketFileName);
  return path;
}

// True for an empty value too, unlike the nonEmptyVariable test on the daemon's side.
bool variableSet(const Environment& environment) {
  return environment.find(kSocketVariable) != environment.end();
}

}  // namespace

std::string daemonAgentDirectory(const Environment& environment) {
  return joinPath(daemonHome(environment), kAgentDirectoryName);
}

SocketChoice daemonSocket(const Environment& environment, std::string_view fromFile,
                          const std::optional<MachineSocket>& machine) {
  // Built first because two cases return it: a machine file without a path, and nothing set at
  // all.
  std::string fallback = joinPath(daemonAgentDirectory(environment), kSocketFileName);
  if (machine) {
    const bool ignored = nonEmptyVariable(environment, kSocketVariable).has_value();
    if (machine->socketPath.empty()) return {std::move(fallback), SocketSource::fallback, ignored};
    const auto below = belowHome(machine->socketPath);
    return {below ? joinPath(daemonHome(environment), *below) : machine->socketPath,
            SocketSource::machineFile, ignored};
  }
  if (auto variable = nonEmptyVariable(environment, kSocketVariable)) {
    return {std::move(*variable), SocketSource::variable};
  }
  if (!fromFile.empty()) return {std::string(fromFile), SocketSource::userFile};
  return {std::move(fallback), SocketSource::fallback};
}

SocketChoice companionSocket(const Environment& environment, std::string_view homeDirectory,
                             const std::optional<MachineSocket>& machine) {
  if (machine) {
    const bool ignored = variableSet(environment);
    if (machine->socketPath.empty()) {
      return {companionDefault(homeDirectory), SocketSource::fallback, ignored};
    }
    // The rest keeps its leading slash, as append adds none: "~/run/ml.sock" leaves
    // "/run/ml.sock", and "~" leaves an empty rest, so the home itself.
    const auto below = belowHome(machine->socketPath);
    return {below ? std::string(homeDirectory).append(*below) : machine->socketPath,
            SocketSource::machineFile, ignored};
  }
  if (const auto found = environment.find(kSocketVariable); found != environment.end()) {
    return {found->second, SocketSource::variable};
  }
  return {companionDefault(homeDirectory), SocketSource::fallback};
}

}  // namespace ml
