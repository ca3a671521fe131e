/*
 * Drives the HTTP server over real loopback sockets to check its limits, routing, deadlines,
 * connection caps, shutdown and TLS. Most tests hand the EchoRoutes handlers and a variant of
 * smallLimits to a RunningServer, which serves on its own thread, then talk to its port through
 * TcpClient or TlsClient. The handlers point back into the EchoRoutes object, so it has to be
 * declared before the server and outlive it. Its call counter tells a request refused early from
 * one that reached a handler.
 */
#include "control-plane/server/http_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <future>
#include <thread>

#include "control-plane/server/log_lines.h"
#include "tests/support/captured_log.h"
#include "tests/support/tcp_client.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_client.h"

namespace ml::cp {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::TcpClient;
using testing::TestAuthority;
using testing::TlsClient;
using testing::TlsClientOptions;

// Limits small enough to reach from a test; the deadlines are generous unless a test is about
// one of them.
HttpServerOptions smallLimits() {
  // One address may hold four of the six connections, so a test can use up an address's share and
  // still have two places for others. Six bodies of 64 bytes make 384, far below the in-flight
  // cap, which therefore plays no part unless a test lowers it.
  return HttpServerOptions{
      .workers = 2,
      .requestTimeout = 30s,
      .idleTimeout = 30s,
      .maxHeaderBytes = 1024,
      .maxHeaderCount = 8,
      .maxBodyBytes = 64,
      .maxBodyBytesInFlight = 1 << 20,
      .maxConnections = 6,
      .maxConnectionsPerAddress = 4,
  };
}

// A server on a free loopback port, serving on a thread of its own until the test ends.
class RunningServer {
 public:
  RunningServer(const HttpServerOptions& options, std::vector<HttpRoute> routes)
      : server_(options, std::move(routes), logger_) {
    // Port 0 lets the system pick a free port. Binding before the thread starts means port() is
    // settled once the constructor returns. EXPECT is used because a gtest ASSERT cannot return
    // from a constructor.
    EXPECT_TRUE(server_.bind("127.0.0.1", 0));
    serving_ = std::thread([this] { server_.serve(); });
  }
  ~RunningServer() {
    // The stop has to come first: join() waits for serve() to return. Without the join, destroying
    // a thread that is still joinable would terminate the process.
    server_.stop();
    serving_.join();
  }

  HttpServer& server() { return server_; }
  int port() const { return server_.port(); }

 private:
  // The order of these members matters: the logger is built on the log and the server on the
  // logger, and they are destroyed in reverse, so the server never outlives what it logs to.
  testing::CapturedLog log_;
  const Logger logger_{log_};
  HttpServer server_;
  std::thread serving_;
};

// Echoes the body it is posted, and counts the requests that reached it.
class EchoRoutes {
 public:
  std::vector<HttpRoute> routes() {
    return {{"POST", "/echo",
             [this](const HttpRequest& request) {
               // Only /echo counts its calls; /query leaves the counter alone.
               ++calls;
               return HttpResponse{200, "text/plain", {}, request.body};
             }},
            {"GET", "/query", [](const HttpRequest& request) {
               std::string listed;
               // The routing test sends limit, name and flag and expects flag, limit and name, so
               // the parameters are listed by name and not in the order sent.
               for (const auto& [name, value] : request.query) listed += name + "=" + value + ";";
               return HttpResponse{200, "text/plain", {}, listed};
             }}};
  }
  // Atomic because handlers run on the server's threads while the test's thread reads it.
  std::atomic<int> calls{0};
};

// There is no blank line at the end, so a caller can add fields and must close the header itself.
constexpr std::string_view kHeaderStart = "POST /echo HTTP/1.1\r\nHost: test\r\n";

// The length is taken from the body and so always matches it; a test that needs a wrong or missing
// length writes its header by hand.
std::string post(std::string_view body, std::string_view path = "/echo") {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Each chunk is its size in hexadecimal, a line break, the bytes and another line break: 40 bytes
// are announced as "28". A chunk of size zero ends the body, so an empty string in the list would
// end it early.
std::string chunked(const std::vector<std::string>& chunks) {
  std::string request = std::string(kHeaderStart) + "Transfer-Encoding: chunked\r\n\r\n";
  for (const auto& chunk : chunks) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    request += size + chunk + "\r\n";
  }
  return request + "0\r\n\r\n";
}

// A client refused at once either reads the 503 or finds the connection closed.
bool refused(TcpClient& client) {
  // Two outcomes count because the close can overtake the answer. If an answer does arrive, its
  // text must be the one about connections, since the cap on body bytes answers 503 as well.
  const auto answer = client.readAnswer();
  return answer ? answer->status == 503 &&
                      answer->body == jsonError(503, message::kTooManyConnections).body
                : client.closedByPeer();
}

TEST(HttpServerLimits, RefusesWhatTheHeaderRulesOutBeforeAnyHandlerRuns) {
  EchoRoutes echo;
  RunningServer running(smallLimits(), echo.routes());
  std::string manyFields(kHeaderStart);
  // With Host and Content-Length these nine make eleven fields, over the cap of eight, yet the
  // header stays under 200 bytes, so only the count can be what refuses it.
  for (int i = 0; i < 9; ++i) manyFields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string_view error;
  };
  // Each request breaks one rule. The two chunks of 40 bytes would each fit the 64-byte cap alone,
  // and only their sum of 80 exceeds it, so the server has to check the running total as chunks
  // arrive.
  const Case cases[] = {
      {"header over its bytes",
       std::string(kHeaderStart) + "X-Big: " + std::string(1100, 'a') +
           "\r\nContent-Length: 2\r\n\r\n{}",
       431, message::kHeaderTooLarge},
      {"too many header fields", manyFields + "Content-Length: 2\r\n\r\n{}", 431,
       message::kHeaderTooLarge},
      {"announced body over the cap", post(std::string(65, 'b')), 413, message::kBodyTooLarge},
      {"chunked body over the cap", chunked({std::string(40, 'c'), std::string(40, 'c')}), 413,
       message::kBodyTooLarge},
      {"compressed body",
       std::string(kHeaderStart) + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", 415,
       message::kUnsupportedContentEncoding},
      {"transfer coding other than chunked",
       std::string(kHeaderStart) + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
       message::kUnsupportedTransferEncoding},
      {"body neither sized nor chunked", std::string(kHeaderStart) + "\r\n" + std::string(100, 'd'),
       411, message::kLengthRequired},
      {"malformed request line", "POST /echo HTTP/9\r\n\r\n", 400, message::kBadRequest},
  };
  for (const auto& c : cases) {
    // Every case needs a connection of its own, because the refusal before it closed the last one.
    TcpClient client(running.port());
    ASSERT_TRUE(client.send(c.request)) << c.name;
    const auto answer = client.readAnswer();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, jsonError(c.status, c.error).body) << c.name;
    EXPECT_EQ(answer->field("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(answer->field("Connection"), "close") << c.name;
    EXPECT_TRUE(client.closedByPeer()) << c.name;
  }
  // Every request above is addressed to the counted /echo route, so zero shows that no refusal
  // came after its handler had run.
  EXPECT_EQ(echo.calls, 0);
}

TEST(HttpServerLimits, ServesBodiesUpToTheCapSizedOrChunkedOnOneKeptConnection) {
  EchoRoutes echo;
  RunningServer running(smallLimits(), echo.routes());
  TcpClient client(running.port());
  // Both ways of sending reach the cap exactly: 64 bytes at once, and 30 + 34 = 64 in chunks. The
  // identity coding means the body is unencoded, so it is accepted where gzip gets a 415.
  const std::pair<std::string, std::string> cases[] = {
      {post(std::string(64, 'a')), std::string(64, 'a')},
      {chunked({std::string(30, 'b'), std::string(34, 'c')}),
       std::string(30, 'b') + std::string(34, 'c')},
      {std::string(kHeaderStart) + "Content-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}",
       "{}"},
  };
  for (const auto& [request, body] : cases) {
    ASSERT_TRUE(client.send(request));
    const auto answer = client.readAnswer();
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, body);
    // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection field is expected.
    // The loop relies on it by sending every case through the same client.
    EXPECT_EQ(answer->field("Connection"), std::nullopt) << "kept alive";
  }

  // A client that asks before sending its body is told to go on.
  ASSERT_TRUE(
      client.send(std::string(kHeaderStart) + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // This reads the interim answer. The body goes out only after it, and the final answer is a
  // second read.
  const auto goOn = client.readAnswer();
  ASSERT_TRUE(goOn);
  EXPECT_EQ(goOn->status, 100);
  ASSERT_TRUE(client.send("hello"));
  const auto answer = client.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello");
}

// A body that would take the bodies held at once past their cap is refused; the room comes
// back once a handler is done with its body.
TEST(HttpServerLimits, CapsTheBytesOfAllTheBodiesHeldAtOnce) {
  EchoRoutes echo;
  // One promise tells the test that /hold has its body, the other keeps the handler from
  // returning. Each can be fulfilled only once, so /hold may be requested only once. Both are
  // declared before the server because its handler refers to them.
  std::promise<void> entered;
  std::promise<void> release;
  auto routes = echo.routes();
  routes.push_back({"POST", "/hold", [&](const HttpRequest&) {
                      entered.set_value();
                      release.get_future().wait();
                      return HttpResponse{200, "text/plain", {}, "held"};
                    }});
  auto options = smallLimits();
  options.maxBodyBytesInFlight = 100;
  RunningServer running(options, std::move(routes));
  TcpClient holder(running.port());
  ASSERT_TRUE(holder.send(post(std::string(60, 'h'), "/hold")));
  entered.get_future().wait();

  // With 60 bytes held, 41 more make 101 and are refused, while 40 more make exactly 100 and fit.
  // Both sizes are below the 64-byte cap for one body, so that cap stays out of it. The refused
  // body must also leave nothing counted, or the 40 bytes after it would not fit.
  const std::pair<std::size_t, int> cases[] = {{41, 503}, {40, 200}};
  for (const auto& [size, status] : cases) {
    TcpClient client(running.port());
    ASSERT_TRUE(client.send(post(std::string(size, 'b'))));
    const auto answer = client.readAnswer();
    ASSERT_TRUE(answer) << size;
    EXPECT_EQ(answer->status, status) << size;
    if (status == 503) {
      EXPECT_EQ(answer->body, jsonError(503, message::kServerBusy).body);
      EXPECT_TRUE(client.closedByPeer());
    }
  }
  release.set_value();
  // Reading this answer first makes sure the handler has finished. The next body of 64 bytes would
  // not fit beside the 60 held.
  ASSERT_TRUE(holder.readAnswer());
  TcpClient after(running.port());
  ASSERT_TRUE(after.send(post(std::string(64, 'a'))));
  const auto answer = after.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The calls are those with 40 and 64 bytes; /hold has a handler of its own that does not count.
  EXPECT_EQ(echo.calls, 2);
}

TEST(HttpServerRoutes, AnswersByPathAndMethodWithJsonErrors) {
  EchoRoutes echo;
  RunningServer running(smallLimits(), echo.routes());
  TcpClient client(running.port());
  struct Case {
    std::string request;
    int status;
    std::string body;
    // When empty, the answer must carry no Allow field at all.
    std::optional<std::string> allow;
  };
  // The first case covers the decoding of a query: %2F becomes a slash, a plus becomes a space,
  // and a name without a value gets an empty one. All the cases share one connection, so a 404 or
  // 405 must leave it open. A path with a GET route also lists HEAD as allowed.
  const Case cases[] = {
      {"GET /query?limit=5&name=a%2Fb+c&flag HTTP/1.1\r\n\r\n", 200, "flag=;limit=5;name=a/b c;",
       std::nullopt},
      {"GET /nowhere HTTP/1.1\r\n\r\n", 404, jsonError(404, message::kNotFound).body, std::nullopt},
      {"GET /echo HTTP/1.1\r\n\r\n", 405, jsonError(405, message::kMethodNotAllowed).body, "POST"},
      {"DELETE /query HTTP/1.1\r\n\r\n", 405, jsonError(405, message::kMethodNotAllowed).body,
       "GET, HEAD"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(c.request));
    const auto answer = client.readAnswer();
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->status, c.status) << c.request;
    EXPECT_EQ(answer->body, c.body) << c.request;
    EXPECT_EQ(answer->field("Allow"), c.allow) << c.request;
  }
  // HEAD is a GET without the body, whose length it still announces.
  ASSERT_TRUE(client.send("HEAD /query?a=1 HTTP/1.1\r\n\r\n"));
  const auto head = client.readAnswer(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The same GET would answer "a=1;", which is four bytes.
  EXPECT_EQ(head->field("Content-Length"), "4");
  // If the HEAD answer had sent a body, its bytes would be read as the start of this answer.
  ASSERT_TRUE(client.send("GET /query?b=2 HTTP/1.1\r\n\r\n"));
  const auto next = client.readAnswer();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "b=2;") << "the HEAD answer sent no body";
}

TEST(HttpServerDeadlines, ClosesQuietAndSlowConnections) {
  EchoRoutes echo;
  auto options = smallLimits();
  options.requestTimeout = 300ms;
  options.idleTimeout = 300ms;
  RunningServer running(options, echo.routes());

  // The four clients of this test exactly fill the share of one address; a fifth would be refused
  // for that reason instead of timing out.
  TcpClient kept(running.port());
  ASSERT_TRUE(kept.send(post("{}")));
  ASSERT_TRUE(kept.readAnswer());
  TcpClient silent(running.port());
  TcpClient trickling(running.port());
  ASSERT_TRUE(trickling.send("POST /echo HTTP/1.1\r\nHost: te"));
  TcpClient unfinishedBody(running.port());
  // The header is complete but only five of the ten announced bytes are sent, so the handler must
  // not be called.
  ASSERT_TRUE(unfinishedBody.send(std::string(kHeaderStart) + "Content-Length: 10\r\n\r\n12345"));

  EXPECT_TRUE(kept.closedByPeer()) << "idle after its answer";
  EXPECT_TRUE(silent.closedByPeer()) << "sent nothing";
  EXPECT_TRUE(trickling.closedByPeer()) << "header still arriving";
  EXPECT_TRUE(unfinishedBody.closedByPeer()) << "body still arriving";
  // The one call is that of `kept`; the half-sent body never reached the handler.
  EXPECT_EQ(echo.calls, 1);
}

// Slow clients hold connections, never the threads that answer: with one worker and every
// connection its address may open taken by a client trickling its header, a client from
// another address is answered at once, and further connections over either cap are refused.
TEST(HttpServerConnections, SlowClientsUpToTheCapsLeaveOthersServedAndTheRestRefused) {
  EchoRoutes echo;
  auto options = smallLimits();
  // If a slow client could occupy a worker, the only one would be gone and `other` would get no
  // answer.
  options.workers = 1;
  RunningServer running(options, echo.routes());
  // Keeping the clients in the vector keeps their connections open after the loop, so they go on
  // counting against the caps.
  std::vector<TcpClient> slow;
  for (std::size_t i = 0; i < options.maxConnectionsPerAddress; ++i) {
    slow.emplace_back(running.port());
    ASSERT_TRUE(slow.back().send("POST /echo HTTP/1.1\r\nHost: t"));
  }
  TcpClient overAddressCap(running.port());
  EXPECT_TRUE(refused(overAddressCap));

  TcpClient other(running.port(), "127.0.0.2");
  ASSERT_TRUE(other.send(post("{}")));
  const auto answer = other.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);

  // Its connection is kept after the answer, so `other` still takes a place beside the four slow
  // clients.
  TcpClient sixth(running.port(), "127.0.0.3");  // with `other`, the total cap of six
  ASSERT_TRUE(sixth.send("POST /echo HTTP/1.1\r\n"));
  // This address has no connection yet, so only the total cap can refuse it.
  TcpClient overTotalCap(running.port(), "127.0.0.4");
  EXPECT_TRUE(refused(overTotalCap));
}

// stop() closes what waits or is still arriving at once, answers what was read, and returns.
TEST(HttpServerStop, ClosesSlowAndIdleConnectionsAndAnswersRequestsInProgress) {
  std::promise<void> entered;
  std::promise<void> release;
  std::vector<HttpRoute> routes{{"POST", "/slow",
                                 [&](const HttpRequest&) {
                                   entered.set_value();
                                   release.get_future().wait();
                                   return HttpResponse{200, "text/plain", {}, "done"};
                                 }},
                                {"GET", "/quick", [](const HttpRequest&) {
                                   return HttpResponse{200, "text/plain", {}, "quick"};
                                 }}};
  testing::CapturedLog log;
  const Logger logger(log);
  // The server is run by hand here, since the test has to call stop() halfway and look at the
  // clients before it joins the thread.
  HttpServer server(smallLimits(), std::move(routes), logger);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  std::thread serving([&] { server.serve(); });

  // The three clients stand at different points when the stop comes: between two requests, in the
  // middle of a header, and inside a handler.
  TcpClient idle(server.port());
  ASSERT_TRUE(idle.send("GET /quick HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(idle.readAnswer());
  TcpClient slow(server.port());
  ASSERT_TRUE(slow.send("GET /quick HTTP/1.1\r\nHo"));
  TcpClient inProgress(server.port());
  ASSERT_TRUE(inProgress.send("POST /slow HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
  // Without this wait the stop could come before the request was read, and the connection could be
  // closed as one still arriving.
  entered.get_future().wait();

  // The handler is still blocked at this point and is released only further down, so stop() must
  // return without waiting for it, or the test would hang.
  server.stop();
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(slow.closedByPeer());
  release.set_value();
  const auto answer = inProgress.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "done");
  EXPECT_EQ(answer->field("Connection"), "close");
  serving.join();
  // Checked after the join, when serve() has returned.
  EXPECT_FALSE(TcpClient(server.port()).connected()) << "no longer accepting";
}

// A server with a certificate for 127.0.0.1 from an authority of the test's own.
class HttpServerTls : public ::testing::Test {
 protected:
  // Works on its own copy, so the caller's options stay without TLS. If the context cannot be
  // made, the test is marked as failed and the options come back with `tls` as it was.
  HttpServerOptions withTls(HttpServerOptions options) const {
    auto context = makeTlsContext(credentials_.certificate, credentials_.key);
    EXPECT_TRUE(context.ok()) << context.error().text;
    if (context) options.tls = std::move(context.value());
    return options;
  }

  // The authority exists only in this test, so a client has to be given its certificate. Each call
  // returns a new object, which a test can adjust before connecting.
  TlsClientOptions trusting() const { return TlsClientOptions{authority_.certificate()}; }

  // Has to stand before the credentials, whose initialiser calls it.
  TestAuthority authority_;
  testing::ServerCredentials credentials_ = authority_.certify({"127.0.0.1", "localhost"});
  EchoRoutes echo_;
};

// The first bytes of a TLS ClientHello: the record's header and the start of the message.
constexpr std::string_view kHelloStart = "\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03";

TEST_F(HttpServerTls, ServesTlsOneTwoAndLaterWithItsCertificateAndNothingOlder) {
  RunningServer running(withTls(smallLimits()), echo_.routes());
  struct Case {
    int minVersion;
    int maxVersion;
    std::string protocol;  // empty: the handshake fails
  };
  // The first two cases allow the client a single version, so the server has to speak exactly that
  // one. The last offers only versions before 1.2 and must fail.
  const Case cases[] = {
      {TLS1_2_VERSION, TLS1_2_VERSION, "TLSv1.2"},
      {TLS1_3_VERSION, TLS1_3_VERSION, "TLSv1.3"},
      {TLS1_VERSION, TLS1_1_VERSION, ""},
  };
  for (const auto& c : cases) {
    auto options = trusting();
    options.minVersion = c.minVersion;
    options.maxVersion = c.maxVersion;
    TlsClient client(running.port(), options);
    if (c.protocol.empty()) {
      EXPECT_FALSE(client.handshaken()) << "up to " << c.maxVersion;
      continue;
    }
    ASSERT_TRUE(client.handshaken()) << client.handshakeError();
    EXPECT_EQ(client.protocol(), c.protocol);
    EXPECT_EQ(client.serverCertificate(), credentials_.certificate);
    // The second request shows that a TLS connection is kept open after an answer too.
    for (const std::string body : {"first", "second on the same connection"}) {
      ASSERT_TRUE(client.send(post(body)));
      const auto answer = client.readAnswer();
      ASSERT_TRUE(answer) << c.protocol;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, body);
    }
  }
  // Two versions with two requests each; the failed handshake adds none.
  EXPECT_EQ(echo_.calls, 4);
}

TEST_F(HttpServerTls, APlainHttpClientIsClosedWithoutAnAnswerAndHttpsGoesOn) {
  RunningServer running(withTls(smallLimits()), echo_.routes());
  TcpClient plain(running.port());
  ASSERT_TRUE(plain.send(post("{}")));
  // The request is valid HTTP but not a TLS handshake, so not even an error may come back in plain
  // text.
  EXPECT_EQ(plain.readAnswer(), std::nullopt);
  EXPECT_TRUE(plain.closedByPeer());

  TlsClient client(running.port(), trusting());
  ASSERT_TRUE(client.handshaken()) << client.handshakeError();
  ASSERT_TRUE(client.send(post("{}")));
  const auto answer = client.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(echo_.calls, 1);
}

// The handshake runs against the deadline of the first request: a client that stops in it, or
// after it, is closed as one that stops in its header.
TEST_F(HttpServerTls, AHandshakeThatStallsIsClosedAtTheRequestDeadline) {
  auto options = smallLimits();
  // The idle timeout stays at 30 seconds, so an early close can only come from the request
  // deadline.
  options.requestTimeout = 300ms;
  RunningServer running(withTls(options), echo_.routes());
  TcpClient silent(running.port());
  TcpClient halfAHello(running.port());
  ASSERT_TRUE(halfAHello.send(kHelloStart));
  TlsClient quietAfterHandshake(running.port(), trusting());
  ASSERT_TRUE(quietAfterHandshake.handshaken()) << quietAfterHandshake.handshakeError();

  EXPECT_TRUE(silent.closedByPeer()) << "sent nothing";
  EXPECT_TRUE(halfAHello.closedByPeer()) << "handshake unfinished";
  EXPECT_TRUE(quietAfterHandshake.closedByPeer()) << "no request after the handshake";
  EXPECT_EQ(echo_.calls, 0);
}

// A connection in its handshake counts against the caps as any other: over them a TLS client is
// closed at once, since it could not read a plain 503.
TEST_F(HttpServerTls, ConnectionsInTheHandshakeCountAgainstTheCaps) {
  const auto options = smallLimits();
  RunningServer running(withTls(options), echo_.routes());
  std::vector<TcpClient> stalled;
  for (std::size_t i = 0; i < options.maxConnectionsPerAddress; ++i) {
    stalled.emplace_back(running.port());
    ASSERT_TRUE(stalled.back().send(kHelloStart));
  }
  TlsClient overAddressCap(running.port(), trusting());
  EXPECT_FALSE(overAddressCap.handshaken());

  auto fromElsewhere = trusting();
  // From a second address this is the fifth connection of six, within both caps.
  fromElsewhere.source = "127.0.0.2";
  TlsClient other(running.port(), fromElsewhere);
  ASSERT_TRUE(other.handshaken()) << other.handshakeError();
  ASSERT_TRUE(other.send(post("{}")));
  const auto answer = other.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// A refused client reads the answer, and learns at once from TLS's close that nothing follows,
// not at the deadline, though its body is still arriving; what it sends meanwhile is dropped.
TEST_F(HttpServerTls, ARefusalIsAnsweredAndClosedWhileTheBodyIsStillArriving) {
  RunningServer running(withTls(smallLimits()), echo_.routes());
  TlsClient client(running.port(), trusting());
  ASSERT_TRUE(client.handshaken()) << client.handshakeError();
  // The announced 100000 bytes are far over the cap of 64, so the header alone is enough to refuse
  // the request.
  ASSERT_TRUE(client.send(std::string(kHeaderStart) + "Content-Length: 100000\r\n\r\n" +
                          std::string(1000, 'a')));
  const auto answer = client.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->body, jsonError(413, message::kBodyTooLarge).body);
  EXPECT_EQ(answer->field("Connection"), "close");
  // The result is not checked, because the server may have closed already. Even with these bytes
  // only 51,000 of the 100,000 have been sent, so the close cannot come from the body being
  // complete.
  client.send(std::string(50'000, 'b'));
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(echo_.calls, 0);
}

TEST(HttpServerStop, AStopBeforeServingEndsServingAtOnce) {
  testing::CapturedLog log;
  const Logger logger(log);
  HttpServer server(smallLimits(), {}, logger);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  // The stop must be remembered until serve() is called. That call runs on the test's own thread,
  // so a forgotten stop would hang the test.
  server.stop();
  server.serve();
}

}  // namespace
}  // namespace ml::cp
