// Boost.Beast on Boost.Asio, and their TLS on OpenSSL, in this file alone: their headers cost
// seconds of compile time in every file that includes them.

#include "control-plane/server/http_server.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "common/accept_backoff.h"
#include "control-plane/server/body_budget.h"
#include "control-plane/server/log_lines.h"
#include "control-plane/server/query_decoder.h"
#include "control-plane/server/router.h"

namespace ml::cp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
constexpr bool kEncrypted = std::is_same_v<Stream, TlsStream>;

// How long requests already read may take to be answered after stop().
constexpr std::chrono::seconds kDrainTime{5};
// What a kept-alive connection reads when its next request starts: a quiet connection holds
// this much buffer, no more.
constexpr std::size_t kFirstReadBytes = 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// What a reader reports when the budget has no room for the bytes that came.
const beast::error_code kBudgetSpent = make_error_code(boost::system::errc::not_enough_memory);

// A string body that grows with the bytes that arrive, each charged to the budget first.
// Beast's string_body reserves the length a request announces before any of it arrives: a
// client announcing the cap and sending nothing would hold the cap's worth of memory until its
// deadline.
struct ArrivingBody {
  struct value_type {
    std::string text;
    BodyCharge charge;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& error) { error = {}; }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& error) {
      if (!body_.charge.add(beast::buffer_bytes(buffers))) {
        error = kBudgetSpent;
        return 0;
      }
      std::size_t taken = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        body_.text.append(static_cast<const char*>(buffer.data()), buffer.size());
        taken += buffer.size();
      }
      error = {};
      return taken;
    }

    void finish(beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = http::request_parser<ArrivingBody>;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The comma-separated codings of every field named `name`, trimmed and in lower case.
std::vector<std::string> codingsOf(const http::request_header<>& header, http::field name) {
  std::vector<std::string> codings;
  const auto [first, last] = header.equal_range(name);
  for (auto field = first; field != last; ++field) {
    std::string_view value = field->value();
    while (!value.empty()) {
      const auto comma = value.find(',');
      std::string_view coding = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      const auto begin = coding.find_first_not_of(" \t");
      if (begin == std::string_view::npos) continue;
      coding = coding.substr(begin, coding.find_last_not_of(" \t") - begin + 1);
      codings.push_back(lowerCase(coding));
    }
  }
  return codings;
}

// The request as handlers see it; its body is moved out, its charge stays with the message.
HttpRequest requestOf(http::request<ArrivingBody>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  const std::string_view target = message.target();
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = decodeQuery(target.substr(question + 1));
  request.authorization = std::string(message[http::field::authorization]);
  request.body = std::move(message.body().text);
  return request;
}

// A HEAD answer announces the length of the body it leaves out. An answer that may not have a
// body (1xx, 204, 304) has no length either.
http::response<http::string_body> messageOf(HttpResponse response, bool keepAlive, bool head) {
  http::response<http::string_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  if (!response.contentType.empty()) message.set(http::field::content_type, response.contentType);
  for (auto& [name, value] : response.headers) message.set(name, value);
  const bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;
  if (!bodiless) message.content_length(response.body.size());
  if (!head && !bodiless) message.body() = std::move(response.body);
  message.keep_alive(keepAlive);
  return message;
}

// The server's own answer to a request it cannot read, or nothing when the connection just ends
// (closed, reset, timed out, cut short).
std::optional<HttpResponse> refusalOfError(const beast::error_code& error) {
  if (error == http::error::header_limit) return jsonError(431, message::kHeaderTooLarge);
  if (error == http::error::body_limit) return jsonError(413, message::kBodyTooLarge);
  if (error == kBudgetSpent) return jsonError(503, message::kServerBusy);
  if (error.category() == http::make_error_code(http::error::bad_method).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message) {
    return jsonError(400, message::kBadRequest);
  }
  return std::nullopt;
}

}  // namespace

class TlsContext {
 public:
  net::ssl::context context{net::ssl::context::tls_server};
};

Result<std::shared_ptr<TlsContext>> makeTlsContext(std::string_view certificateChain,
                                                   std::string_view privateKey) {
  auto tls = std::make_shared<TlsContext>();
  net::ssl::context& context = tls->context;
  SSL_CTX* native = context.native_handle();
  // TLS 1.0 and 1.1 are deprecated (RFC 8996).
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return Error{ErrorKind::system, "cannot require TLS 1.2"};
  }
  // Each renegotiation would cost the server a handshake's work at the client's will.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  // A quiet connection gives its record buffers back.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  // Without a callback OpenSSL asks for an encrypted key's pass phrase on the terminal, which
  // would hold start-up; with one that knows none, such a key fails at once.
  context.set_password_callback(
      [](std::size_t, net::ssl::context::password_purpose) { return std::string(); });
  beast::error_code error;
  context.use_certificate_chain(net::buffer(certificateChain.data(), certificateChain.size()),
                                error);
  if (error) return Error{ErrorKind::malformed, "certificate chain: " + error.message()};
  // OpenSSL checks here that the key is the certificate's.
  context.use_private_key(net::buffer(privateKey.data(), privateKey.size()), net::ssl::context::pem,
                          error);
  if (error) return Error{ErrorKind::malformed, "private key: " + error.message()};
  return tls;
}

class HttpServer::Impl {
 public:
  Impl(const HttpServerOptions& options, std::vector<HttpRoute> routes, const Logger& logger)
      : options_(options),
        logger_(logger),
        router_(std::move(routes), logger),
        workers_(options.workers),
        bodies_(options.maxBodyBytesInFlight),
        busyAnswer_(serialised(jsonError(503, message::kTooManyConnections))) {}

  Result<void> bind(const std::string& host, int port) {
    beast::error_code error;
    tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error) return Error{ErrorKind::unreachable, "resolve: " + error.message()};
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    const auto failed = [&](std::string_view step) {
      const std::string cause = error.message();
      acceptor_.close(error);
      return Error{ErrorKind::system, std::string(step) + ": " + cause};
    };
    acceptor_.open(endpoint.protocol(), error);
    if (error) return failed("socket");
    // SO_REUSEADDR alone: a restart may bind while old connections linger, but a second
    // instance cannot share the address (SO_REUSEPORT would let it take half the connections,
    // with a database of its own).
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) return failed("setsockopt");
    acceptor_.bind(endpoint, error);
    if (error) return failed("bind");
    // When many daemons connect at once, as after a restart, a short queue would make the
    // surplus wait for their SYN to be sent again, a second or more.
    acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error) return failed("listen");
    port_ = acceptor_.local_endpoint(error).port();
    return {};
  }

  int port() const { return port_; }

  void serve() {
    net::co_spawn(io_, acceptConnections(), net::detached);
    io_.run();
    workers_.join();
  }

  void stop() {
    net::post(io_, [this] { beginDrain(); });
  }

 private:
  // Waiting: between an answer and the next request. Reading: a request, or the rest of a
  // refused one. Answering: its handler runs or its answer is being written.
  enum class Phase { waiting, reading, answering };

  struct Connection {
    explicit Connection(beast::tcp_stream& transport) : transport(transport) {}
    beast::tcp_stream& transport;  // under any TLS: what the deadlines and stop() act on
    Phase phase = Phase::reading;
  };

  // Counts a connection out of both caps when its coroutine ends, however it ends.
  class Departure {
   public:
    Departure(Impl& server, Connection& connection, net::ip::address address)
        : server_(server), connection_(connection), address_(std::move(address)) {
      server_.connections_.insert(&connection_);
    }
    ~Departure() { server_.depart(connection_, address_); }
    Departure(const Departure&) = delete;
    Departure& operator=(const Departure&) = delete;

   private:
    Impl& server_;
    Connection& connection_;
    const net::ip::address address_;
  };

  static std::string serialised(HttpResponse response) {
    std::ostringstream text;
    text << messageOf(std::move(response), false, false);
    return text.str();
  }

  net::awaitable<void> acceptConnections() {
    AcceptBackoff backoff;
    while (!stopping_) {
      beast::error_code error;
      tcp::socket socket =
          co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, error));
      if (stopping_ || error == net::error::operation_aborted ||
          error == net::error::bad_descriptor) {
        co_return;
      }
      if (!error) {
        backoff.afterSuccess();
        admit(std::move(socket));
      } else if (const auto pause = backoff.afterFailure(error.value())) {
        logger_.log(fmt::format(message::kAcceptFailed, error.message()));
        acceptPause_.expires_after(*pause);
        co_await acceptPause_.async_wait(net::redirect_error(net::use_awaitable, error));
      }
    }
  }

  void admit(tcp::socket socket) {
    beast::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) return;  // gone already
    net::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    const auto fromAddress = perAddress_.find(address);
    if (open_ >= options_.maxConnections ||
        (fromAddress != perAddress_.end() &&
         fromAddress->second >= options_.maxConnectionsPerAddress)) {
      refuseAtOnce(socket);
      return;
    }
    ++open_;
    ++perAddress_[address];
    // An answer's header and body may go out in separate writes; with Nagle's algorithm the
    // second would wait for the client's delayed acknowledgement of the first, some 40 ms.
    socket.set_option(tcp::no_delay(true), error);
    net::co_spawn(io_, serveConnection(std::move(socket), std::move(address)), net::detached);
  }

  // A 503 if the socket takes it at once (a fresh connection's send buffer is empty), then
  // closed: refusing costs no wait and no memory. A TLS client would take a plain answer for a
  // failed handshake, so it is only closed.
  void refuseAtOnce(tcp::socket& socket) {
    beast::error_code error;
    if (!options_.tls) {
      socket.non_blocking(true, error);
      socket.send(net::buffer(busyAnswer_), 0, error);
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
    socket.close(error);
  }

  void depart(Connection& connection, const net::ip::address& address) {
    connections_.erase(&connection);
    --open_;
    if (const auto count = perAddress_.find(address); --count->second == 0) {
      perAddress_.erase(count);
    }
    if (stopping_ && open_ == 0) drainTimer_.cancel();
  }

  net::awaitable<void> serveConnection(tcp::socket socket, net::ip::address address) {
    if (options_.tls) {
      TlsStream stream(std::move(socket), options_.tls->context);
      co_await serveRequests(stream, std::move(address));
    } else {
      beast::tcp_stream stream(std::move(socket));
      co_await serveRequests(stream, std::move(address));
    }
  }

  template <class Stream>
  net::awaitable<void> serveRequests(Stream& stream, net::ip::address address) {
    Connection connection(beast::get_lowest_layer(stream));
    const Departure departure(*this, connection, std::move(address));
    // From the accept, one deadline covers the handshake, if any, and the first request.
    connection.transport.expires_after(options_.requestTimeout);
    if constexpr (kEncrypted<Stream>) {
      beast::error_code error;
      co_await stream.async_handshake(net::ssl::stream_base::server,
                                      net::redirect_error(net::use_awaitable, error));
      if (error || stopping_) co_return;
    }
    beast::flat_buffer buffer;
    for (bool first = true; !stopping_; first = false) {
      beast::error_code error;
      if (!first && buffer.size() == 0) {
        connection.phase = Phase::waiting;
        connection.transport.expires_after(options_.idleTimeout);
        const std::size_t received = co_await stream.async_read_some(
            buffer.prepare(kFirstReadBytes), net::redirect_error(net::use_awaitable, error));
        if (error || stopping_) co_return;
        buffer.commit(received);
      }

      connection.phase = Phase::reading;
      if (!first) connection.transport.expires_after(options_.requestTimeout);
      // The parser holds the body, and the body's charge, until its handler is done.
      RequestParser parser;
      parser.get().body().charge = BodyCharge(bodies_);
      parser.header_limit(
          static_cast<std::uint32_t>(std::min<std::size_t>(options_.maxHeaderBytes, UINT32_MAX)));
      parser.body_limit(options_.maxBodyBytes);
      co_await http::async_read_header(stream, buffer, parser,
                                       net::redirect_error(net::use_awaitable, error));
      std::optional<HttpResponse> refusal = error ? refusalOfError(error) : refusalOfHeader(parser);
      if (!error && !refusal && expectsContinue(parser)) {
        co_await net::async_write(stream, net::buffer(kContinue),
                                  net::redirect_error(net::use_awaitable, error));
      }
      if (!error && !refusal) {
        co_await http::async_read(stream, buffer, parser,
                                  net::redirect_error(net::use_awaitable, error));
        if (error) refusal = refusalOfError(error);
      }
      if (refusal) {
        parser.get().body() = {};
        co_await refuse(stream, connection, std::move(*refusal));
      }
      if (error || refusal || stopping_) co_return;

      connection.phase = Phase::answering;
      const bool keepAlive = parser.keep_alive();
      const bool head = parser.get().method() == http::verb::head;
      HttpResponse response;
      {
        // The request stays in this frame, taken by reference: with g++ 12, a lambda that
        // captured it by value was destroyed twice by co_spawn (free(): invalid pointer).
        const HttpRequest request = requestOf(parser.get());
        response = co_await net::co_spawn(
            workers_,
            [this, &request]() -> net::awaitable<HttpResponse> {
              co_return router_.answer(request);
            },
            net::use_awaitable);
      }
      parser.get().body() = {};
      if (abandoning_) co_return;
      auto message = messageOf(std::move(response), keepAlive && !stopping_, head);
      connection.transport.expires_after(options_.requestTimeout);
      co_await http::async_write(stream, message, net::redirect_error(net::use_awaitable, error));
      if (error || !message.keep_alive()) co_return;
      // What the request needed is given back before the connection waits.
      buffer.shrink_to_fit();
    }
  }

  // What the header alone rules out, before any body is read.
  std::optional<HttpResponse> refusalOfHeader(const RequestParser& parser) const {
    const auto& header = parser.get();
    if (static_cast<std::size_t>(std::distance(header.begin(), header.end())) >
        options_.maxHeaderCount) {
      return jsonError(431, message::kHeaderTooLarge);
    }
    if (const auto codings = codingsOf(header, http::field::transfer_encoding);
        !codings.empty() && codings != std::vector<std::string>{"chunked"}) {
      return jsonError(501, message::kUnsupportedTransferEncoding);
    }
    const auto contentCodings = codingsOf(header, http::field::content_encoding);
    if (std::any_of(contentCodings.begin(), contentCodings.end(),
                    [](const std::string& coding) { return coding != "identity"; })) {
      auto answer = jsonError(415, message::kUnsupportedContentEncoding);
      answer.headers.emplace_back("Accept-Encoding", "identity");
      return answer;
    }
    const auto method = header.method();
    const bool takesBody =
        method == http::verb::post || method == http::verb::put || method == http::verb::patch;
    // Without a length or chunks a request has no body (RFC 9112, 6.3): say so, rather than
    // read what follows as the next request.
    if (takesBody && !parser.chunked() && !parser.content_length()) {
      return jsonError(411, message::kLengthRequired);
    }
    return std::nullopt;
  }

  static bool expectsContinue(const RequestParser& parser) {
    const auto& header = parser.get();
    return header.version() == 11 &&
           (parser.chunked() || parser.content_length().value_or(0) > 0) &&
           lowerCase(header[http::field::expect]) == "100-continue";
  }

  // The answer, then the connection closes. What the client still sends is read and dropped
  // until it closes or the deadline passes: closing with unread bytes would reset the
  // connection, and the client could lose the answer with it.
  template <class Stream>
  net::awaitable<void> refuse(Stream& stream, Connection& connection, HttpResponse response) {
    beast::error_code error;
    connection.phase = Phase::answering;
    auto message = messageOf(std::move(response), false, false);
    connection.transport.expires_after(options_.requestTimeout);
    co_await http::async_write(stream, message, net::redirect_error(net::use_awaitable, error));
    if (error || stopping_) co_return;
    connection.phase = Phase::reading;
    if constexpr (kEncrypted<Stream>) {
      // TLS's own end (close_notify) first; this waits for the client's, and whatever ends the
      // wait, the rest is dropped below the TLS layer.
      co_await stream.async_shutdown(net::redirect_error(net::use_awaitable, error));
      error = {};
    }
    connection.transport.socket().shutdown(tcp::socket::shutdown_send, error);
    while (!error && !stopping_) {
      co_await connection.transport.async_read_some(net::buffer(discarded_),
                                                    net::redirect_error(net::use_awaitable, error));
    }
  }

  void beginDrain() {
    if (stopping_) return;
    stopping_ = true;
    beast::error_code error;
    acceptor_.close(error);
    acceptPause_.cancel();
    for (Connection* connection : connections_) {
      if (connection->phase != Phase::answering) connection->transport.cancel();
    }
    if (open_ == 0) return;
    drainTimer_.expires_after(kDrainTime);
    drainTimer_.async_wait([this](const beast::error_code& cancelled) {
      if (cancelled) return;
      abandoning_ = true;
      for (Connection* connection : connections_) connection->transport.cancel();
    });
  }

  const HttpServerOptions options_;
  const Logger& logger_;
  const Router router_;
  net::io_context io_{1};
  net::thread_pool workers_;
  tcp::acceptor acceptor_{io_};
  net::steady_timer acceptPause_{io_};
  net::steady_timer drainTimer_{io_};
  BodyBudget bodies_;
  int port_ = 0;
  const std::string busyAnswer_;

  // Touched on the loop's thread only.
  std::size_t open_ = 0;
  std::map<net::ip::address, std::size_t> perAddress_;
  std::unordered_set<Connection*> connections_;
  bool stopping_ = false;
  bool abandoning_ = false;  // the drain time is over: answers still due are not written
  // Where refused connections' last bytes go; the loop reads into it one connection at a time.
  std::array<char, 16 * 1024> discarded_{};
};

HttpServer::HttpServer(const HttpServerOptions& options, std::vector<HttpRoute> routes,
                       const Logger& logger)
    : impl_(std::make_unique<Impl>(options, std::move(routes), logger)) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::bind(const std::string& host, int port) {
  return impl_->bind(host, port);
}

int HttpServer::port() const {
  return impl_->port();
}

void HttpServer::serve() {
  impl_->serve();
}

void HttpServer::stop() {
  impl_->stop();
}

}  // namespace ml::cp
