#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "agent/daemon/lifetime.h"
#include "agent/daemon/limits.h"
#include "agent/daemon/uihook_handler.h"
#include "agent/daemon/unix_listener.h"
#include "common/log.h"
#include "common/result.h"
#include "protocol/ipc_messages.h"

namespace ml::agentd {

// The response to one line of the protocol, its line feed removed: a line that is not a request
// gets the invalid-JSON error. The json::kReadPadding bytes after the line must be readable; the
// line is decoded before the first suspension, so it need not outlive that.
asio::awaitable<ipcResponse> answerLine(const UIHookHandler& handler, Lifetime& lifetime,
                                        std::string_view line);

// Serves one connection: answers each line with answerLine, in order, until the peer ends the
// stream, a line longer than `maxLineBytes` (line feed included) comes, or reading or writing
// fails; a failure is logged. The socket is made non-blocking.
asio::awaitable<void> serveConnection(const UIHookHandler& handler, Lifetime& lifetime,
                                      const Logger& logger,
                                      asio::local::stream_protocol::socket socket,
                                      std::size_t maxLineBytes = kMaxLineBytes);

// Serves the JSON-lines protocol on the daemon's Unix-domain socket: one task per connection,
// requests on a connection answered in order, connections served concurrently.
class IPCServer {
 public:
  IPCServer(asio::io_context& io, std::string socketPath, const UIHookHandler& handler,
            const Logger& logger)
      : io_(io), socketPath_(std::move(socketPath)), handler_(handler), logger_(logger) {}

  // Sets up the socket and serves on the calling thread until `lifetime` is cancelled, which
  // closes the listener and removes the socket file. Fails with the set-up error, or, of kind
  // system, with an exception that escaped serving.
  Result<void> ListenAndServe(Lifetime& lifetime);

 private:
  asio::awaitable<void> acceptLoop(Lifetime& lifetime, UnixListener& listener);

  asio::io_context& io_;
  const std::string socketPath_;
  const UIHookHandler& handler_;
  const Logger& logger_;
};

}  // namespace ml::agentd
