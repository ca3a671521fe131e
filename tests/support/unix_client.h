#pragma once

// A plain blocking client of a Unix-domain stream socket, as a test peer of the daemon.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace ml::testing {

class UnixClient {
 public:
  // Connects, retrying while the server is still starting. Reads give up after `readLimit` so a
  // broken server fails the test instead of hanging it.
  explicit UnixClient(const std::string& path,
                      std::chrono::seconds readLimit = std::chrono::seconds(20)) {
    for (int attempt = 0; attempt < 500; ++attempt) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval limit{static_cast<time_t>(readLimit.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return;
      }
      ::close(fd_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("cannot connect to " + path);
  }

  ~UnixClient() { close(); }
  UnixClient(const UnixClient&) = delete;
  UnixClient& operator=(const UnixClient&) = delete;

  // Writes everything; false when the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The next line with its line feed, or nothing when the stream ends (or fails) first.
  std::optional<std::string> readLine() {
    for (;;) {
      if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline + 1);
        pending_.erase(0, newline + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
      timedOut_ = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (received <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(received));
    }
  }

  // True when the last read gave up waiting rather than seeing the stream end.
  bool timedOut() const { return timedOut_; }

  // True when the peer closes the connection without sending anything more.
  bool closedByPeer() {
    char byte;
    return pending_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
  }

  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void shutdownRead() { ::shutdown(fd_, SHUT_RD); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string pending_;
  bool timedOut_ = false;
};

}  // namespace ml::testing
