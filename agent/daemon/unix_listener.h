#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <string>

#include "agent/common/result.h"

namespace ml::agentd {

using UnixAcceptor = asio::local::stream_protocol::acceptor;

// Listens on a Unix-domain stream socket at `path`, readable and writable by the owner only.
// Missing directories on the way are created with mode 0700; a socket left at the path by an
// earlier run is replaced. Errors carry the platform's text for the step that failed.
Result<UnixAcceptor> listenUnix(asio::io_context& io, const std::string& path);

// Closes the listener and removes its socket file.
void closeListener(UnixAcceptor& acceptor, const std::string& path);

}  // namespace ml::agentd
