#include "agent/daemon/unix_listener.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace ml::agentd {
namespace {

Error systemError(std::string_view operation, std::string_view path, int error) {
  return Error{fmt::format("{} {}: {}", operation, path, std::strerror(error))};
}

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates `directory` and its missing parents with mode 0700; existing ones keep their modes.
std::optional<Error> makeDirectories(const std::string& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return std::nullopt;
    return systemError("mkdir", directory, ENOTDIR);
  }
  const std::string parent = parentDirectory(directory);
  if (parent != directory) {
    if (auto error = makeDirectories(parent)) return error;
  }
  if (::mkdir(directory.c_str(), 0700) == 0) return std::nullopt;
  const int error = errno;
  if (isDirectory(directory)) return std::nullopt;  // made meanwhile by someone else
  return systemError("mkdir", directory, error);
}

std::optional<Error> removeStaleSocket(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
  return std::nullopt;
}

// Restricts the mode of files created while it lives, so that the socket is never reachable by
// others, not even between its creation and the change of its mode.
class RestrictiveUmask {
 public:
  RestrictiveUmask() : previous_(::umask(0177)) {}
  ~RestrictiveUmask() { ::umask(previous_); }
  RestrictiveUmask(const RestrictiveUmask&) = delete;
  RestrictiveUmask& operator=(const RestrictiveUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace

Result<UnixAcceptor> listenUnix(asio::io_context& io, const std::string& path) {
  if (auto error = makeDirectories(parentDirectory(path))) return *error;
  if (auto error = removeStaleSocket(path)) return *error;

  const std::string listenStep = fmt::format("listen unix {}: ", path);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Error{listenStep + "bind: " + std::strerror(ENAMETOOLONG)};
  }
  UnixAcceptor acceptor(io);
  std::error_code ec;
  acceptor.open(asio::local::stream_protocol(), ec);
  if (ec) return Error{listenStep + "socket: " + ec.message()};
  {
    RestrictiveUmask umask;
    acceptor.bind(asio::local::stream_protocol::endpoint(path), ec);
  }
  if (ec) return Error{listenStep + "bind: " + ec.message()};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    closeListener(acceptor, path);
    return Error{listenStep + "listen: " + ec.message()};
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    const int error = errno;
    closeListener(acceptor, path);
    return systemError("chmod", path, error);
  }
  return acceptor;
}

void closeListener(UnixAcceptor& acceptor, const std::string& path) {
  if (!acceptor.is_open()) return;
  std::error_code ignored;
  acceptor.close(ignored);
  ::unlink(path.c_str());
}

}  // namespace ml::agentd
