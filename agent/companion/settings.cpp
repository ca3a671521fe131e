#include "agent/companion/settings.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/companion/log_lines.h"
#include "common/socket_path.h"
#include "protocol/target_apps.h"

namespace ml::companion {
namespace {

constexpr std::string_view kObserveOnlyOption = "--observe-only";

std::optional<MachineSocket> machineSocket(const Result<std::optional<MachineConfig>>& machine) {
  if (!machine) return MachineSocket{};
  if (!*machine) return std::nullopt;
  return MachineSocket{(*machine)->path, (*machine)->settings.SocketPath};
}

std::vector<std::string> sourceLines(const Result<std::optional<MachineConfig>>& machine,
                                     const SocketChoice& socket) {
  if (!machine) return {fmt::format(message::kMachineConfigUnusable, machine.error().text)};
  if (!*machine) return {};
  const std::string& file = (*machine)->path;
  std::vector<std::string> lines;
  if ((*machine)->movedPathIgnored) {
    lines.push_back(fmt::format(message::kMovedMachineConfigIgnored, file));
  }
  lines.push_back(socket.source == SocketSource::machineFile
                      ? fmt::format(message::kSocketFromMachineFile, file)
                      : std::string(message::kSocketByDefault));
  if (socket.variableIgnored) lines.push_back(fmt::format(message::kSocketVariableIgnored, file));
  return lines;
}

}  // namespace

TargetApps defaultTargetApps() {
  TargetApps apps;
  for (const auto& app : kTargetApps) apps.emplace(app.bundleID, app.label);
  return apps;
}

Settings makeSettings(const platform::Environment& environment, std::string_view homeDirectory,
                      std::span<const std::string> arguments,
                      const Result<std::optional<MachineConfig>>& machine) {
  Settings settings;
  const SocketChoice socket = companionSocket(environment, homeDirectory, machineSocket(machine));
  settings.SOCKET_PATH = socket.path;
  settings.socketSourceLines = sourceLines(machine, socket);
  settings.OBSERVE_ONLY = std::ranges::find(arguments, kObserveOnlyOption) != arguments.end();
  return settings;
}

}  // namespace ml::companion
