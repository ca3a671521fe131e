#include "common/log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/directories.h"
#include "common/owned_fd.h"
#include "common/paths.h"

namespace ml {
namespace {

std::string homeDirectory(const Environment& environment) {
  if (auto home = nonEmptyVariable(environment, "HOME")) return std::move(*home);
  if (const passwd* user = ::getpwuid(::geteuid())) return user->pw_dir;
  return "/";
}

Error logFileError(const std::string& path, std::string_view reason) {
  return Error{ErrorKind::system, fmt::format("log file {}: {}", path, reason)};
}

}  // namespace

Result<std::optional<std::string>> logFileOption(std::span<const std::string> arguments,
                                                 const Environment& environment) {
  const auto option = std::ranges::find(arguments, kLogFileOption);
  if (option == arguments.end()) return std::optional<std::string>{};
  if (option + 1 == arguments.end() || (option + 1)->empty()) {
    return Error{ErrorKind::malformed, fmt::format("{} needs a path", kLogFileOption)};
  }
  const std::string& path = *(option + 1);
  if (const auto below = belowHome(path)) {
    return std::optional<std::string>(homeDirectory(environment).append(*below));
  }
  return std::optional<std::string>(path);
}

Result<void> redirectOutputToLogFile(const std::string& path) {
  if (auto made = makeDirectories(parentDirectory(path)); !made) {
    return logFileError(path, made.error().text);
  }
  // Not blocking: a FIFO put in the log's place must not hold the start-up.
  const OwnedFd log(
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (log.get() < 0) return logFileError(path, std::strerror(errno));
  struct stat status {};
  if (::fstat(log.get(), &status) != 0) return logFileError(path, std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return logFileError(path, "not a regular file");
  if ((status.st_mode & 07777) != 0600 && ::fchmod(log.get(), 0600) != 0) {
    return logFileError(path, std::strerror(errno));
  }
  if (::dup2(log.get(), STDOUT_FILENO) < 0 || ::dup2(log.get(), STDERR_FILENO) < 0) {
    return logFileError(path, std::strerror(errno));
  }
  return {};
}

Result<void> logToFileIfAsked(std::span<const std::string> arguments,
                              const Environment& environment) {
  auto path = logFileOption(arguments, environment);
  if (!path) return path.error();
  if (!*path) return {};
  return redirectOutputToLogFile(**path);
}

}  // namespace ml
