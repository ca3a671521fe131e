#include "agent/companion/ipc_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "agent/companion/log_lines.h"
#include "protocol/ipc_messages.h"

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

// The kernel may take a long line in several pieces; keep going until all of it is written. A
// write that fails means the daemon went away before it had the request.
Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return Error{ErrorKind::unreachable,
                   std::string("the daemon went away while the request was written: ") +
                       std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Reads until the reply ends with a line feed, or the peer closes, fails or stays silent past
// the receive time limit. What arrived before the peer closed or fell silent is the reply; with
// nothing at all, silence is a timeout and anything else an unreachable daemon.
Result<std::string> readReply(int fd) {
  std::string reply;
  std::array<char, kReadChunkBytes> chunk;
  for (;;) {
    const ssize_t received = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) {
      if (!reply.empty()) break;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Error{ErrorKind::timeout, "the daemon gave no reply within the receive limit"};
      }
      return Error{ErrorKind::unreachable,
                   received == 0
                       ? std::string("the daemon closed without a reply")
                       : std::string("the reply could not be read: ") + std::strerror(errno)};
    }
    reply.append(chunk.data(), static_cast<std::size_t>(received));
    if (reply.back() == '\n') break;
  }
  return reply;
}

Result<InspectResult> verdictFrom(std::string_view reply) {
  auto read = ipc::readReply(reply);
  if (!read) return wrapError("the reply does not decode: ", read.error());
  if (!read->Action) return Error{ErrorKind::malformed, "the reply carries no text \"action\""};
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

Result<IpcClient::Socket> IpcClient::connect(std::string_view failureMessage) const {
  Socket socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (socket.fd() < 0) {
    return Error{ErrorKind::system, std::string("socket: ") + std::strerror(errno)};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() > kMaxSocketPathBytes) {
    return Error{ErrorKind::unreachable, "the socket's path is longer than " +
                                             std::to_string(kMaxSocketPathBytes) + " bytes"};
  }
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int cause = errno;
    if (!failureMessage.empty()) logLine(log_, failureMessage);
    return Error{ErrorKind::unreachable, "connect " + socketPath_ + ": " + std::strerror(cause)};
  }
  configureNoSigpipe(socket.fd());
  return Result<Socket>(std::move(socket));
}

Result<InspectResult> IpcClient::ipcInspect(std::string_view app, std::string_view conversationID,
                                            std::string_view text) const {
  const auto socket = connect(message::kInspectConnectFailed);
  if (!socket) return socket.error();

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
  if (auto written = writeAll(socket->fd(), ipc::requestLine(request)); !written) {
    return written.error();
  }

  const auto reply = readReply(socket->fd());
  if (!reply) return reply.error();
  return verdictFrom(*reply);
}

void IpcClient::ipcAlert(std::string_view app, std::string_view message) const {
  const auto socket = connect(message::kAlertConnectFailed);
  if (!socket) return;

  ipcRequest request;
  request.Op = ipcOp::kAlert;
  request.App = app;
  request.Text = message;
  // Delivered at most once: an alert the daemon did not take is not sent again.
  static_cast<void>(writeAll(socket->fd(), ipc::requestLine(request)));
}

Result<void> IpcClient::ipcBlocked(std::string_view app, std::string_view reason,
                                   std::string_view time) const {
  const auto socket = connect({});
  if (!socket) return socket.error();

  ipcRequest request;
  request.Op = ipcOp::kBlocked;
  request.App = app;
  request.Reason = reason;
  request.Time = time;
  return writeAll(socket->fd(), ipc::requestLine(request));
}

}  // namespace ml::companion
