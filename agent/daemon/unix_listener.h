#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <string>

#include "common/owned_fd.h"
#include "common/result.h"

namespace ml::agentd {

using UnixAcceptor = asio::local::stream_protocol::acceptor;

// A listening socket and the file it bound, known by device and inode: by the time the listener
// closes, the path may name another daemon's socket. The instance lock is this daemon's claim on
// the path: an exclusive lock on the file beside the socket (its path and ".lock"), which the
// kernel lets go when the process ends, however it ends. It is released after the listener
// closes.
struct UnixListener {
  OwnedFd instanceLock;
  UnixAcceptor acceptor;
  dev_t device = 0;
  ino_t inode = 0;
};

// Listens on a Unix-domain stream socket at `path`, readable and writable by the owner only.
// Missing directories on the way are created with mode 0700. The instance lock is taken before
// the socket is touched; while another daemon holds it, this fails with "another daemon is
// serving PATH". A socket left at the path is replaced only when the lock was free and nobody
// accepts connections on it, as after a run that was killed. Asking whether anybody accepts is
// not enough on its own: on macOS, a listener whose queue is full refuses a connection as a
// dead one does. Errors are of kind system and carry the platform's text for the step that
// failed.
Result<UnixListener> listenUnix(asio::io_context& io, const std::string& path);

// Closes the listener and removes its socket file, if the path still names that file.
void closeListener(UnixListener& listener, const std::string& path);

}  // namespace ml::agentd
