#include "common/socket_path.h"

#include "common/paths.h"

namespace ml {

std::string daemonAgentDirectory(const Environment& environment) {
  return joinPath(nonEmptyVariable(environment, "HOME").value_or("."), kAgentDirectoryName);
}

std::string daemonSocketPath(const Environment& environment, std::string_view fromFile) {
  if (auto variable = nonEmptyVariable(environment, kSocketVariable)) return std::move(*variable);
  if (!fromFile.empty()) return std::string(fromFile);
  return joinPath(daemonAgentDirectory(environment), kSocketFileName);
}

std::string companionSocketPath(const Environment& environment, std::string_view homeDirectory) {
  if (const auto found = environment.find(kSocketVariable); found != environment.end()) {
    return found->second;
  }
  std::string path(homeDirectory);
  path.append("/").append(kAgentDirectoryName).append("/").append(kSocketFileName);
  return path;
}

}  // namespace ml
