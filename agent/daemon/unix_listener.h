#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <string>

#include "agent/common/result.h"

namespace ml::agentd {

using UnixAcceptor = asio::local::stream_protocol::acceptor;

// A listening socket and the file it bound, known by device and inode: by the time the listener
// closes, the path may name another daemon's socket.
struct UnixListener {
  UnixAcceptor acceptor;
  dev_t device = 0;
  ino_t inode = 0;
};

// Listens on a Unix-domain stream socket at `path`, readable and writable by the owner only.
// Missing directories on the way are created with mode 0700. A socket at the path is replaced
// only when nobody accepts connections on it, as after a run that was killed; one that another
// daemon serves makes this fail. Errors carry the platform's text for the step that failed.
Result<UnixListener> listenUnix(asio::io_context& io, const std::string& path);

// Closes the listener and removes its socket file, if the path still names that file.
void closeListener(UnixListener& listener, const std::string& path);

}  // namespace ml::agentd
