/*
 * Runs a TLS session over the TCP client's socket, doing the whole handshake in the constructor.
 * Setup problems throw, while a failed connection or handshake is kept as text in handshakeError_,
 * whose emptiness is what marks success. Afterwards send and readAnswer carry HTTP bytes through
 * OpenSSL, with decrypted bytes collected in pending_ until a whole answer can be cut off.
 * Timeouts come from the TCP client's socket options.
 */
#include "tests/support/tls_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <stdexcept>

namespace ml::testing {
namespace {

// The reasons of OpenSSL's queued errors, oldest first, which empties the queue.
std::string queuedErrors() {
  std::string reasons;
  // ERR_get_error removes the entry it returns and gives 0 once the queue is empty, which ends the
  // loop.
  while (const unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reasons += (reasons.empty() ? "" : "; ") + std::string(text);
  }
  return reasons;
}

// Returns a certificate the caller must free, or null when the text holds none.
X509* certificateOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

}  // namespace

// Members are built in declaration order, so the TCP connection is attempted before any TLS setup.
// Destruction runs in reverse: the session goes before its context and the socket it uses.
TlsClient::TlsClient(int port, const TlsClientOptions& options)
    : tcp_(port, options.source),
      context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free),
      ssl_(nullptr, &SSL_free) {
  if (!context_) throw std::runtime_error("SSL_CTX_new failed");
  SSL_CTX* context = context_.get();
  if (options.minVersion != 0 && options.minVersion < TLS1_2_VERSION) {
    // The library refuses to offer a deprecated protocol at its usual security level.
    SSL_CTX_set_security_level(context, 0);
  }
  X509* authority = certificateOf(options.authority);
  const bool trusted =
      authority != nullptr && X509_STORE_add_cert(SSL_CTX_get_cert_store(context), authority) == 1;
  // The store holds its own reference, so the local one is dropped whether or not adding
  // succeeded; X509_free accepts null.
  X509_free(authority);
  if (!trusted) throw std::runtime_error("the authority's certificate cannot be read");
  // With SSL_VERIFY_PEER and no callback, a certificate that fails verification ends the
  // handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(context, options.minVersion);
  SSL_CTX_set_max_proto_version(context, options.maxVersion);
  ssl_.reset(SSL_new(context));
  SSL* ssl = ssl_.get();
  // SSL_set1_host makes the name part of verification; a name that parses as an IP address is
  // matched against the certificate's IP entries.
  if (ssl == nullptr || SSL_set1_host(ssl, options.name.c_str()) != 1 ||
      SSL_set_fd(ssl, tcp_.descriptor()) != 1) {
    throw std::runtime_error("the client's TLS session cannot be set up");
  }
  // OpenSSL writes to its socket without MSG_NOSIGNAL: a server that closed the connection must
  // fail a write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  // The queue is shared by the thread's OpenSSL calls; stale entries would otherwise show up as
  // reasons for this handshake's failure.
  ERR_clear_error();
  if (!tcp_.connected()) {
    handshakeError_ = "not connected";
  } else if (SSL_connect(ssl) != 1) {
    handshakeError_ = queuedErrors();
    // A peer that just closes, or a timeout, can leave the queue empty. Without this text
    // handshaken() would report success.
    if (handshakeError_.empty()) handshakeError_ = "the connection ended";
  }
}

TlsClient::~TlsClient() = default;

std::string TlsClient::protocol() const {
  return SSL_get_version(ssl_.get());
}

std::string TlsClient::serverCertificate() const {
  // A borrowed pointer, so it is not freed; null when the server presented no certificate.
  X509* certificate = SSL_get0_peer_certificate(ssl_.get());
  if (certificate == nullptr) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool TlsClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::optional<HttpAnswer> TlsClient::readAnswer(bool toHead) {
  return readAnswerFrom(
      pending_, [this] { return receive(); }, toHead);
}

// Reads and discards whatever still arrives, so call it after the answers of interest have been
// read.
bool TlsClient::closedByPeer() {
  for (;;) {
    char chunk[4096];
    std::size_t received = 0;
    // SSL_read_ex reports failure as 0, the result that SSL_get_error is given below.
    if (SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &received) == 1) continue;
    // A read that timed out leaves the socket wanting more; anything else is the end.
    return SSL_get_error(ssl_.get(), 0) != SSL_ERROR_WANT_READ;
  }
}

// False covers a timeout, a close and an error alike; readAnswerFrom then gives up on the answer.
bool TlsClient::receive() {
  char chunk[65536];
  std::size_t received = 0;
  if (SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &received) != 1) return false;
  pending_.append(chunk, received);
  return true;
}

}  // namespace ml::testing
