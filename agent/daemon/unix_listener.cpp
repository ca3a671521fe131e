#include "agent/daemon/unix_listener.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/directories.h"
#include "common/scoped_umask.h"

namespace ml::agentd {
namespace {

Error systemError(std::string_view operation, std::string_view path, int error) {
  return Error{ErrorKind::system, fmt::format("{} {}: {}", operation, path, std::strerror(error))};
}

// The path is held: the system's lock on it, or its socket, says so.
Error anotherDaemon(const std::string& path) {
  return Error{ErrorKind::system, fmt::format("another daemon is serving {}", path)};
}

// Takes the instance lock of the socket at `path`, or fails because another daemon holds it.
Result<OwnedFd> lockInstance(const std::string& path) {
  const std::string lockPath = path + ".lock";
  OwnedFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return systemError("open", lockPath, errno);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return anotherDaemon(path);
    if (errno != EINTR) return systemError("lock", lockPath, errno);
  }
  return lock;
}

// Connecting tells whether anybody listens on a socket: a daemon of a version that took no lock,
// or another program. Only a socket that refuses is stale and removed.
Result<void> removeStaleSocket(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  // Not blocking: connecting to a busy listener would wait for room in its queue.
  const OwnedFd probe(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (probe.get() < 0) return systemError("socket", path, errno);
  if (::fcntl(probe.get(), F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(probe.get(), F_SETFL, O_NONBLOCK) != 0) {
    return systemError("fcntl", path, errno);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int connected =
      ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  // A full queue (EAGAIN on Linux) means a listener too, only a busy one.
  if (connected == 0 || error == EAGAIN) return anotherDaemon(path);
  if (error != ECONNREFUSED) return systemError("connect", path, error);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
  return {};
}

}  // namespace

Result<UnixListener> listenUnix(asio::io_context& io, const std::string& path) {
  const std::string listenStep = fmt::format("listen unix {}: ", path);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Error{ErrorKind::system, listenStep + "bind: " + std::strerror(ENAMETOOLONG)};
  }
  if (auto made = makeDirectories(parentDirectory(path)); !made) return made.error();
  auto lock = lockInstance(path);
  if (!lock) return lock.error();
  if (auto removed = removeStaleSocket(path); !removed) return removed.error();

  UnixListener listener{std::move(*lock), UnixAcceptor(io)};
  std::error_code ec;
  listener.acceptor.open(asio::local::stream_protocol(), ec);
  if (ec) return Error{ErrorKind::system, listenStep + "socket: " + ec.message()};
  {
    const ScopedUmask ownerOnly(0177);  // the socket is never reachable by others
    listener.acceptor.bind(asio::local::stream_protocol::endpoint(path), ec);
  }
  if (ec) return Error{ErrorKind::system, listenStep + "bind: " + ec.message()};
  struct stat bound {};
  if (::stat(path.c_str(), &bound) != 0) {
    const int error = errno;
    listener.acceptor.close(ec);
    return systemError("stat", path, error);
  }
  listener.device = bound.st_dev;
  listener.inode = bound.st_ino;
  listener.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    closeListener(listener, path);
    return Error{ErrorKind::system, listenStep + "listen: " + ec.message()};
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    const int error = errno;
    closeListener(listener, path);
    return systemError("chmod", path, error);
  }
  return listener;
}

void closeListener(UnixListener& listener, const std::string& path) {
  if (!listener.acceptor.is_open()) return;
  std::error_code ignored;
  listener.acceptor.close(ignored);
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && status.st_dev == listener.device &&
      status.st_ino == listener.inode) {
    ::unlink(path.c_str());
  }
}

}  // namespace ml::agentd
