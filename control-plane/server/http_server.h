#pragma once

// The control plane's HTTP/1.1 server. One event-loop thread owns every connection, and a pool
// of worker threads runs the handlers: a connection costs memory, not a thread, and a slow
// handler (detection is CPU work, storage waits for the disk) never holds the loop. Everything
// a client controls is bounded before any handler sees the request: the time to send a whole
// request, the time a kept-alive connection may stay quiet, the header's bytes and fields, the
// body's size after de-chunking, the bytes of all the bodies held at once, and the connections
// open in all and from each address. Given a certificate it serves HTTPS alone (TLS 1.2 and
// later), and the handshake belongs to a connection's first request: its time runs against the
// same deadline, and a connection in the middle of one counts against the same caps.
//
// Handlers see the server's own request and response types (http_messages.h). The routing
// (router), the query's decoding (query_decoder) and the bodies' budget (body_budget) are units
// of their own, tested without a socket; only http_server.cpp depends on the HTTP library.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/result.h"
#include "control-plane/server/http_messages.h"

namespace ml::cp {

// What a server needs to serve HTTPS: its certificate chain and private key, checked and ready.
// Its definition stays in http_server.cpp, with the TLS library.
class TlsContext;

// The context for a certificate chain (PEM: the server's certificate first, then any
// intermediates) and its private key (PEM, unencrypted), or why they cannot serve.
Result<std::shared_ptr<TlsContext>> makeTlsContext(std::string_view certificateChain,
                                                   std::string_view privateKey);

struct HttpServerOptions {
  std::size_t workers;                       // threads that run the handlers
  std::chrono::milliseconds requestTimeout;  // from a request's first byte to its last
  std::chrono::milliseconds idleTimeout;     // between the answer and the next request
  std::size_t maxHeaderBytes;                // request line and header fields
  std::size_t maxHeaderCount;                // header fields
  std::size_t maxBodyBytes;                  // after de-chunking
  std::size_t maxBodyBytesInFlight;          // of all the bodies held at once
  std::size_t maxConnections;
  std::size_t maxConnectionsPerAddress;
  std::shared_ptr<TlsContext> tls = nullptr;  // none: plain HTTP
};

class HttpServer {
 public:
  HttpServer(const HttpServerOptions& options, std::vector<HttpRoute> routes, const Logger& logger);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (port 0: any free one) with SO_REUSEADDR alone, so that a second
  // server cannot share the address, and a backlog of SOMAXCONN.
  Result<void> bind(const std::string& host, int port);
  int port() const;

  // Runs the event loop on the calling thread until stop() and the drain that follows.
  void serve();

  // From any thread, before or during serve(): stops accepting and closes every connection that
  // is not in the middle of an answer, at once. Requests already read are answered, for at most
  // the drain time; connections still open then are closed, and serve() returns once no
  // handler runs.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ml::cp
