#include "agent/daemon/ipc_server.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <string>

#include "agent/daemon/line_reader.h"
#include "agent/daemon/log_lines.h"
#include "common/accept_backoff.h"
#include "protocol/ipc_messages.h"

namespace ml::agentd {
namespace {

using Socket = asio::local::stream_protocol::socket;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// The socket is non-blocking: a reply that fits in its buffer, as nearly all do, goes out at once,
// without a trip through the event loop's queue; the rest waits for room.
asio::awaitable<std::error_code> writeReply(Socket& socket, const ipcResponse& response) {
  const std::string line = ipc::replyLine(response);
  std::error_code error;
  const std::size_t sent = socket.write_some(asio::buffer(line), error);
  if (error != asio::error::would_block && error != asio::error::try_again) {
    if (error || sent == line.size()) co_return error;
  }
  auto [waitError, written] =
      co_await asio::async_write(socket, asio::buffer(line) + sent, kNoThrow);
  co_return waitError;
}

// Lets an exception that ended a coroutine escape from the event loop's run.
void rethrowEscaped(std::exception_ptr escaped) {
  if (escaped) std::rethrow_exception(escaped);
}

ipcResponse errorReply(std::string message) {
  ipcResponse response;
  response.Error = std::move(message);
  return response;
}

// Serves one request by its op; an op that is not recognised gets an error reply.
asio::awaitable<ipcResponse> dispatchRequest(const UIHookHandler& handler, Lifetime& lifetime,
                                             ipcRequest request) {
  if (request.Op == ipcOp::kInspect)
    co_return co_await handler.Inspect(lifetime, std::move(request));
  if (request.Op == ipcOp::kUnmask) co_return co_await handler.Unmask(lifetime, std::move(request));
  if (const RelayedOp* relayed = relayedOp(request.Op)) {
    co_return co_await handler.Relay(lifetime, *relayed, std::move(request));
  }
  co_return errorReply("unknown op: " + request.Op);
}

}  // namespace

asio::awaitable<ipcResponse> answerLine(const UIHookHandler& handler, Lifetime& lifetime,
                                        std::string_view line) {
  auto request = ipc::readRequest(line, json::Padding::readable);
  if (!request) co_return errorReply("invalid JSON: " + request.error().text);
  co_return co_await dispatchRequest(handler, lifetime, std::move(*request));
}

asio::awaitable<void> serveConnection(const UIHookHandler& handler, Lifetime& lifetime,
                                      const Logger& logger, Socket socket,
                                      std::size_t maxLineBytes) {
  std::error_code ignored;
  socket.non_blocking(true, ignored);
  LineReader reader(maxLineBytes);
  for (;;) {
    auto line = co_await reader.next(socket);
    if (!line) {
      logger.log(std::string(message::kReadError) + line.error().text);
      co_return;
    }
    if (!*line) co_return;
    const ipcResponse response = co_await answerLine(handler, lifetime, **line);
    // A peer that is gone cannot take the replies to the lines it left behind: the first failed
    // write ends the connection.
    if (const auto error = co_await writeReply(socket, response)) {
      logger.log(std::string(message::kWriteError) + error.message());
      co_return;
    }
  }
}

Result<void> IPCServer::ListenAndServe(Lifetime& lifetime) {
  auto listener = listenUnix(io_, socketPath_);
  if (!listener) return listener.error();
  asio::co_spawn(io_, acceptLoop(lifetime, *listener), [this](std::exception_ptr escaped) {
    io_.stop();
    rethrowEscaped(escaped);
  });
  // An exception that escapes the accept loop or a connection ends serving with an error.
  std::string escaped;
  try {
    io_.run();
    return {};
  } catch (const std::exception& error) {
    escaped = error.what();
  } catch (...) {
    escaped = "unknown exception";
  }
  closeListener(*listener, socketPath_);
  return Error{ErrorKind::system, "serve: " + escaped};
}

asio::awaitable<void> IPCServer::acceptLoop(Lifetime& lifetime, UnixListener& listener) {
  UnixAcceptor& acceptor = listener.acceptor;
  asio::steady_timer backoffTimer(io_);
  const auto closing = lifetime.subscribe([&] {
    closeListener(listener, socketPath_);
    backoffTimer.cancel();
  });
  logger_.log(std::string(message::kListening) + socketPath_);

  AcceptBackoff backoff;
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (!acceptor.is_open()) co_return;
    if (!error) {
      backoff.afterSuccess();
      asio::co_spawn(io_, serveConnection(handler_, lifetime, logger_, std::move(socket)),
                     rethrowEscaped);
      continue;
    }
    logger_.log(std::string(message::kAcceptError) + error.message());
    if (const auto delay = backoff.afterFailure(error.value())) {
      backoffTimer.expires_after(*delay);
      co_await backoffTimer.async_wait(kNoThrow);
    }
  }
}

}  // namespace ml::agentd
