#include "agent/daemon/config.h"

#include <fmt/format.h>

#include "agent/daemon/log_lines.h"
#include "common/paths.h"

namespace ml::agentd {
namespace {

std::string firstNonEmpty(const std::string& fromMachine,
                          std::optional<std::string> fromEnvironment, const std::string& fromFile,
                          std::string_view fallback) {
  if (!fromMachine.empty()) return fromMachine;
  if (fromEnvironment) return std::move(*fromEnvironment);
  if (!fromFile.empty()) return fromFile;
  return std::string(fallback);
}

std::optional<MachineSocket> machineSocket(const std::optional<MachineConfig>& machine) {
  if (!machine) return std::nullopt;
  return MachineSocket{machine->path, machine->settings.SocketPath};
}

}  // namespace

std::string defaultConfigPath(const Environment& environment) {
  return joinPath(daemonAgentDirectory(environment), "config.json");
}

FileConfig loadFileConfig(const Environment& environment) {
  const auto contents = readSettingsFile(defaultConfigPath(environment));
  if (!contents) return {};
  auto parsed = json::decode<FileConfig>(*contents, json::Framing::single);
  if (!parsed) return {};
  return std::move(*parsed);
}

std::string noTokenMessage(std::string_view configPath) {
  return "no token found — set ML_AGENT_TOKEN, or write one to " + std::string(configPath) +
         " (device enrollment stand-in — see config)";
}

Result<Config> LoadConfig(const MachineFilePlace& machineFile, const Environment& environment) {
  auto managed = loadMachineConfig(machineFile, environment);
  if (!managed) return managed.error();
  const FileConfig machine = *managed ? (*managed)->settings : FileConfig{};
  const FileConfig file = loadFileConfig(environment);
  Config config;
  config.Token =
      firstNonEmpty(machine.Token, nonEmptyVariable(environment, "ML_AGENT_TOKEN"), file.Token, "");
  if (config.Token.empty()) {
    return Error{ErrorKind::malformed, noTokenMessage(defaultConfigPath(environment))};
  }
  config.BackendURL =
      firstNonEmpty(machine.BackendURL, nonEmptyVariable(environment, "ML_BACKEND_URL"),
                    file.BackendURL, kDefaultBackendURL);
  config.socket = daemonSocket(environment, file.SocketPath, machineSocket(*managed));
  config.SocketPath = config.socket.path;
  config.CaFile = machine.BackendURL.empty()
                      ? firstNonEmpty(machine.CaFile, nonEmptyVariable(environment, "ML_CA_FILE"),
                                      file.CaFile, "")
                      : machine.CaFile;
  config.machine = std::move(*managed);
  return config;
}

std::vector<std::string> settingsSourceLines(const Config& config) {
  if (!config.machine) return {};
  const std::string& file = config.machine->path;
  std::vector<std::string> lines;
  if (config.machine->movedPathIgnored) {
    lines.push_back(fmt::format(message::kMovedMachineConfigIgnored, file));
  }
  lines.push_back(config.socket.source == SocketSource::machineFile
                      ? fmt::format(message::kSocketFromMachineFile, file)
                      : std::string(message::kSocketByDefault));
  if (config.socket.variableIgnored) {
    lines.push_back(fmt::format(message::kSocketVariableIgnored, file));
  }
  return lines;
}

}  // namespace ml::agentd
