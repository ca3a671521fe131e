#include "agent/daemon/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/paths.h"
#include "common/socket_path.h"

namespace ml::agentd {
namespace {

// A file that is not there is unreachable; any other failure is the system's. The text is the
// system's for the failure.
Result<std::string> readWholeFile(const std::string& path) {
  const auto failure = [](int error) {
    return Error{error == ENOENT ? ErrorKind::unreachable : ErrorKind::system,
                 std::strerror(error)};
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string contents;
  char chunk[16384];
  for (;;) {
    const ssize_t received = ::read(fd, chunk, sizeof chunk);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) {
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    if (received == 0) break;
    contents.append(chunk, static_cast<std::size_t>(received));
  }
  ::close(fd);
  return contents;
}

std::string firstNonEmpty(const std::string& fromMachine,
                          std::optional<std::string> fromEnvironment, const std::string& fromFile,
                          std::string_view fallback) {
  if (!fromMachine.empty()) return fromMachine;
  if (fromEnvironment) return std::move(*fromEnvironment);
  if (!fromFile.empty()) return fromFile;
  return std::string(fallback);
}

}  // namespace

std::string defaultConfigPath(const Environment& environment) {
  return joinPath(daemonAgentDirectory(environment), "config.json");
}

FileConfig loadFileConfig(const Environment& environment) {
  const auto contents = readWholeFile(defaultConfigPath(environment));
  if (!contents) return {};
  auto parsed = json::decode<FileConfig>(*contents, json::Framing::single);
  if (!parsed) return {};
  return std::move(*parsed);
}

std::string managedConfigPath(const Environment& environment) {
  return nonEmptyVariable(environment, "ML_MANAGED_CONFIG")
      .value_or(std::string(kManagedConfigPath));
}

Result<std::optional<FileConfig>> loadManagedConfig(const Environment& environment) {
  const std::string path = managedConfigPath(environment);
  const auto contents = readWholeFile(path);
  if (!contents) {
    if (contents.error().kind == ErrorKind::unreachable) return std::optional<FileConfig>{};
    return wrapError("machine configuration " + path + " cannot be read: ", contents.error());
  }
  auto parsed = json::decode<FileConfig>(*contents, json::Framing::single);
  if (!parsed) {
    return wrapError("machine configuration " + path + " is malformed: ", parsed.error());
  }
  return std::optional<FileConfig>{std::move(*parsed)};
}

std::string noTokenMessage(std::string_view configPath) {
  return "no token found — set ML_AGENT_TOKEN, or write one to " + std::string(configPath) +
         " (device enrollment stand-in — see config)";
}

Result<Config> LoadConfig(const Environment& environment) {
  auto managed = loadManagedConfig(environment);
  if (!managed) return managed.error();
  const FileConfig machine = managed->value_or(FileConfig{});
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
  config.SocketPath = daemonSocketPath(environment, file.SocketPath);
  config.CaFile = machine.BackendURL.empty()
                      ? firstNonEmpty(machine.CaFile, nonEmptyVariable(environment, "ML_CA_FILE"),
                                      file.CaFile, "")
                      : machine.CaFile;
  return config;
}

}  // namespace ml::agentd
