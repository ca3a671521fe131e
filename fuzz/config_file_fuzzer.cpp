// The daemon's configuration file, decoded alone and as the daemon resolves its settings from
// it, with and without a token in the environment.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/daemon/config.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/socket_path.h"
#include "fuzz/fuzz_check.h"

namespace ml::fuzz {
namespace {

using agentd::FileConfig;

constexpr std::string_view kEnvironmentToken = "token-from-environment";

// A home directory of the fuzzer's own, made once per process and removed at its end.
class Home {
 public:
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ml-config-fuzz-XXXXXX");
    require(::mkdtemp(pattern.data()) != nullptr, "a temporary home can be made");
    path_ = pattern;
    std::filesystem::create_directory(std::filesystem::path(path_) / ".marrowlinden");
  }
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }

  void writeConfig(std::string_view contents) const {
    const std::string file = path_ + "/.marrowlinden/config.json";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "the configuration file can be written");
    while (!contents.empty()) {
      const ssize_t written = ::write(fd, contents.data(), contents.size());
      require(written > 0, "the configuration file can be written");
      contents.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
  }

 private:
  std::string path_;
};

Environment environmentWith(const Home& home, std::optional<std::string> token) {
  Environment environment{{"HOME", home.path()}};
  if (token) environment.emplace("ML_AGENT_TOKEN", std::move(*token));
  return environment;
}

// What the daemon must resolve from a file that decoded to `file`.
void checkResolved(const agentd::Config& config, const FileConfig& file, std::string_view token,
                   const Environment& environment) {
  require(config.Token == token, "the token comes from the environment, else from the file");
  require(
      config.BackendURL == (file.BackendURL.empty() ? agentd::kDefaultBackendURL : file.BackendURL),
      "the backend URL comes from the file, else its default");
  require(config.SocketPath == (file.SocketPath.empty()
                                    ? joinPath(daemonAgentDirectory(environment), kSocketFileName)
                                    : file.SocketPath),
          "the socket path comes from the file, else its default");
  require(config.CaFile == file.CaFile, "the CA file comes from the file, else there is none");
}

}  // namespace
}  // namespace ml::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ml::fuzz;
  static const Home home;
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  home.writeConfig(contents);

  const auto decoded = ml::json::decode<FileConfig>(contents, ml::json::Framing::single);
  const FileConfig file =
      decoded && contents.size() <= ml::kMaxSettingsFileBytes ? *decoded : FileConfig{};
  // No machine file: nothing is at its place.
  const ml::MachineFilePlace machineFile{home.path() + "/no-machine-file.json", 0};

  const ml::Environment withoutToken = environmentWith(home, std::nullopt);
  require(sameRecord(ml::agentd::loadFileConfig(withoutToken), file),
          "the file is read as it decodes, and a file that does not decode or is too large counts "
          "as empty");
  const auto resolved = ml::agentd::LoadConfig(machineFile, withoutToken);
  require(resolved.ok() == !file.Token.empty(), "without a token anywhere, resolution fails");
  if (resolved) checkResolved(*resolved, file, file.Token, withoutToken);

  const ml::Environment withToken = environmentWith(home, std::string(kEnvironmentToken));
  const auto overridden = ml::agentd::LoadConfig(machineFile, withToken);
  require(overridden.ok(), "a token in the environment always resolves");
  checkResolved(*overridden, file, kEnvironmentToken, withToken);
  return 0;
}
