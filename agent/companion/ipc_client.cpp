#include "agent/companion/ipc_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "agent/common/ipc_messages.h"
#include "agent/companion/log_lines.h"

namespace ml::companion {
namespace {

// The longest path that leaves room for the terminating zero in the smallest sun_path (macOS).
constexpr std::size_t kMaxSocketPathBytes = 103;
constexpr std::size_t kReadChunkBytes = 8192;

// A peer that has gone away must not end the companion with SIGPIPE. Linux takes a flag per
// send; Apple platforms take a socket option (see configureNoSigpipe).
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

void configureNoSigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// The kernel may take a long line in several pieces; keep going until all of it is written.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads until the reply ends with a line feed, or the peer closes, fails or stays silent past
// the receive time limit.
std::string readReply(int fd) {
  std::string reply;
  std::array<char, kReadChunkBytes> chunk;
  for (;;) {
    const ssize_t received = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    reply.append(chunk.data(), static_cast<std::size_t>(received));
    if (reply.back() == '\n') break;
  }
  return reply;
}

std::optional<InspectResult> verdictFrom(std::string_view reply) {
  auto read = ipc::readReply(reply);
  if (!read || !read->Action) return std::nullopt;
  return InspectResult{std::move(*read->Action), std::move(read->MaskedText),
                       std::move(read->Message)};
}

}  // namespace

// Owns one descriptor and closes it exactly once.
class IpcClient::Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

IpcClient::IpcClient(std::string socketPath, LineSink& log,
                     std::chrono::microseconds receiveTimeout)
    : socketPath_(std::move(socketPath)), log_(log), receiveTimeout_(receiveTimeout) {}

std::optional<IpcClient::Socket> IpcClient::connect(std::string_view failureMessage) const {
  Socket socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (socket.fd() < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() > kMaxSocketPathBytes) return std::nullopt;
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (!failureMessage.empty()) logLine(log_, failureMessage);
    return std::nullopt;
  }
  configureNoSigpipe(socket.fd());
  return socket;
}

std::optional<InspectResult> IpcClient::ipcInspect(std::string_view app,
                                                   std::string_view conversationID,
                                                   std::string_view text) const {
  const auto socket = connect(message::kInspectConnectFailed);
  if (!socket) return std::nullopt;

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(receiveTimeout_);
  timeval limit{};
  limit.tv_sec = static_cast<decltype(limit.tv_sec)>(seconds.count());
  limit.tv_usec = static_cast<decltype(limit.tv_usec)>((receiveTimeout_ - seconds).count());
  ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  ipcRequest request;
  request.Op = ipcOp::kInspect;
  request.App = app;
  request.ConversationID = conversationID;
  request.Text = text;
  if (!writeAll(socket->fd(), ipc::requestLine(request))) return std::nullopt;

  const std::string reply = readReply(socket->fd());
  if (reply.empty()) return std::nullopt;
  return verdictFrom(reply);
}

void IpcClient::ipcAlert(std::string_view app, std::string_view message) const {
  const auto socket = connect(message::kAlertConnectFailed);
  if (!socket) return;

  ipcRequest request;
  request.Op = ipcOp::kAlert;
  request.App = app;
  request.Text = message;
  writeAll(socket->fd(), ipc::requestLine(request));
}

bool IpcClient::ipcBlocked(std::string_view app, std::string_view reason,
                           std::string_view time) const {
  const auto socket = connect({});
  if (!socket) return false;

  ipcRequest request;
  request.Op = ipcOp::kBlocked;
  request.App = app;
  request.Reason = reason;
  request.Time = time;
  return writeAll(socket->fd(), ipc::requestLine(request));
}

}  // namespace ml::companion
