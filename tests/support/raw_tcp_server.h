#pragma once

// A loopback TCP server whose every connection is handed to a script, for peers that misbehave
// below HTTP: answers cut short, trickled, or in the wrong protocol.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ml::testing {

class RawTcpServer {
 public:
  // Runs on a thread of its own for each connection; the connection is closed when it returns.
  using Script = std::function<void(int connection, const std::atomic<bool>& stopping)>;

  explicit RawTcpServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawTcpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
  }

  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  std::string baseURL(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  // Reads until the end of the request's headers and its body of Content-Length bytes.
  static std::string readRequest(int connection) {
    std::string request;
    char chunk[65536];
    for (;;) {
      const auto headersEnd = request.find("\r\n\r\n");
      if (headersEnd != std::string::npos) {
        const auto lengthAt = request.find("Content-Length: ");
        const std::size_t bodyLength =
            lengthAt == std::string::npos ? 0 : std::stoul(request.substr(lengthAt + 16));
        if (request.size() >= headersEnd + 4 + bodyLength) return request;
      }
      const ssize_t received = ::recv(connection, chunk, sizeof chunk, 0);
      if (received <= 0) return request;
      request.append(chunk, static_cast<std::size_t>(received));
    }
  }

  // Sends everything; false when the peer is gone.
  static bool sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      connections_.emplace_back([this, connection] {
        script_(connection, stopping_);
        ::close(connection);
      });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace ml::testing
