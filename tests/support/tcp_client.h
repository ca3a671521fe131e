#pragma once

// A blocking loopback TCP client for talking to a server below HTTP: requests trickled, cut
// short or flooded with fields, and connections from another loopback address (127.0.0.2), which
// a server counts as another client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ml::testing {

struct HttpAnswer {
  int status = 0;
  std::string head;  // the status line and header fields
  std::string body;

  // A header field's value, or nothing; the name is compared without regard to case.
  std::optional<std::string> field(std::string_view name) const {
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
      const std::size_t start = line + 2;
      const std::size_t end = head.find("\r\n", start);
      const std::string_view text(head.data() + start,
                                  (end == std::string::npos ? head.size() : end) - start);
      const auto colon = text.find(':');
      if (colon == name.size() && equalWithoutCase(text.substr(0, colon), name)) {
        const auto value = text.substr(colon + 1);
        return std::string(value.substr(std::min(value.find_first_not_of(' '), value.size())));
      }
      line = end;
    }
    return std::nullopt;
  }

 private:
  static bool equalWithoutCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
};

// One answer from the bytes in `pending` and those `receive` appends to it (false: the
// connection ended or stayed silent), its body framed by Content-Length (none for a HEAD
// request's answer); what follows the answer stays in `pending`.
template <class Receive>
std::optional<HttpAnswer> readAnswerFrom(std::string& pending, Receive receive, bool toHead) {
  std::size_t headEnd;
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!receive()) return std::nullopt;
  }
  HttpAnswer answer;
  answer.head = pending.substr(0, headEnd);
  pending.erase(0, headEnd + 4);
  if (answer.head.size() < 12) return std::nullopt;
  answer.status = std::stoi(answer.head.substr(9, 3));
  const auto length = answer.field("Content-Length");
  const std::size_t bodyLength = toHead || !length ? 0 : std::stoul(*length);
  while (pending.size() < bodyLength) {
    if (!receive()) return std::nullopt;
  }
  answer.body = pending.substr(0, bodyLength);
  pending.erase(0, bodyLength);
  return answer;
}

class TcpClient {
 public:
  // Connects to 127.0.0.1:`port` from `source`. A read gives up after `patience`, so that a
  // server that never answers fails a test instead of hanging it.
  explicit TcpClient(int port, const std::string& source = "127.0.0.1",
                     std::chrono::seconds patience = std::chrono::seconds(20)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int yes = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }

  ~TcpClient() {
    if (socket_ >= 0) ::close(socket_);
  }

  TcpClient(TcpClient&& other) noexcept
      : socket_(std::exchange(other.socket_, -1)),
        connected_(other.connected_),
        pending_(std::move(other.pending_)) {}
  TcpClient& operator=(TcpClient&&) = delete;

  bool connected() const { return connected_; }
  int descriptor() const { return socket_; }

  // False once the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One answer, its body framed by Content-Length (none for a HEAD request's answer); nothing
  // when the connection ended or stayed silent first.
  std::optional<HttpAnswer> readAnswer(bool toHead = false) {
    return readAnswerFrom(
        pending_, [this] { return receive(); }, toHead);
  }

  // True once the server has closed the connection (end of stream or reset), whatever it sent
  // first; false when the connection stayed open for the whole patience.
  bool closedByPeer() {
    for (;;) {
      char chunk[4096];
      const ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
      if (received == 0) return true;
      if (received < 0) return errno == ECONNRESET;
    }
  }

 private:
  bool receive() {
    char chunk[65536];
    const ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
    if (received <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  int socket_ = -1;
  bool connected_ = false;
  std::string pending_;  // received, not yet read as an answer
};

}  // namespace ml::testing
