#pragma once

// The companion's side of the daemon's socket: one connection per request, one request line,
// and every failure reported with its kind.

#include <chrono>
#include <string>
#include <string_view>

#include "agent/companion/daemon_client.h"
#include "agent/companion/log.h"

namespace ml::companion {

class IpcClient final : public DaemonClient {
 public:
  // `receiveTimeout` bounds each read of a reply, not the whole exchange.
  IpcClient(std::string socketPath, LineSink& log,
            std::chrono::microseconds receiveTimeout = std::chrono::seconds(5));

  // Unreachable when there is no socket to connect to, its path is too long, the connection is
  // refused, or the daemon goes away before it has the request or closes without a reply;
  // timeout when it stays silent past the receive limit; malformed when the reply does not
  // decode or carries no text "action".
  Result<InspectResult> ipcInspect(std::string_view app, std::string_view conversationID,
                                   std::string_view text) const override;
  // Sends the alert and closes without waiting for the reply.
  void ipcAlert(std::string_view app, std::string_view message) const override;
  // Sends the report and closes without waiting for the reply.
  Result<void> ipcBlocked(std::string_view app, std::string_view reason,
                          std::string_view time) const override;

 private:
  class Socket;

  // `failureMessage` is logged when the connection fails, unless it is empty.
  Result<Socket> connect(std::string_view failureMessage) const;

  std::string socketPath_;
  LineSink& log_;
  std::chrono::microseconds receiveTimeout_;
};

}  // namespace ml::companion
