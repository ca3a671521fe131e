#pragma once

// A blocking TLS client on loopback that verifies the server as a daemon would, against one
// authority and a name, and reports what it saw: the protocol, the server's certificate, or why
// the handshake failed.

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/tcp_client.h"

namespace ml::testing {

struct TlsClientOptions {
  std::string authority;           // PEM: the one authority trusted
  std::string name = "127.0.0.1";  // what the server's certificate must name
  int minVersion = 0;              // TLS1_2_VERSION and the like; 0: the library's choice
  int maxVersion = 0;
  std::string source = "127.0.0.1";  // the address it connects from
};

class TlsClient {
 public:
  // Connects and completes the handshake, or records why it could not.
  TlsClient(int port, const TlsClientOptions& options);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool handshaken() const { return handshakeError_.empty(); }
  // OpenSSL's reason, empty after a handshake that succeeded.
  const std::string& handshakeError() const { return handshakeError_; }
  std::string protocol() const;           // "TLSv1.3" and the like
  std::string serverCertificate() const;  // PEM of the certificate the server presented

  bool send(std::string_view bytes);
  std::optional<HttpAnswer> readAnswer(bool toHead = false);
  // True once the server has ended the connection, by TLS's close, by closing the socket or by
  // resetting it; false when it stayed open for the whole patience.
  bool closedByPeer();

 private:
  bool receive();

  TcpClient tcp_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
  std::string handshakeError_;
  std::string pending_;
};

}  // namespace ml::testing
