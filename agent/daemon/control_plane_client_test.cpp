/*
 * Drives a ControlPlaneClient through real socket exchanges and checks the verdicts, error texts
 * and error kinds that come back. Most tests start a server that either records requests and gives
 * scripted answers or runs a raw socket script, build a client for its address, and run the
 * client's coroutines on the fixture's event loop until they finish. A failed inspection is then
 * turned into the blocking verdict a user would see, so that the error and its visible effect are
 * checked together. The servers and the counters that their scripts capture must outlive the
 * exchanges, which is why they are declared before the client.
 */
#include "agent/daemon/control_plane_client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <thread>

#include "agent/daemon/limits.h"
#include "agent/daemon/log_lines.h"
#include "agent/daemon/proxy_rules.h"
#include "agent/daemon/uihook_handler.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/run_awaitable.h"

namespace ml::agentd {
namespace {

using testing::answerWith;
using testing::FakeControlPlane;
using ::testing::HasSubstr;
using testing::RawTcpServer;
using testing::RecordedRequest;
using testing::runToCompletion;
using testing::runUntil;
using testing::ScriptedAnswer;
using ::testing::StartsWith;

// Built before the two constants derived from it. Within one source file such strings are
// initialised in the order of their definition, so kUnreachable and kMalformed must stay below
// this line.
const std::string kBlockedPrefix(kFailClosedPrefix);
const std::string kUnreachable = kBlockedPrefix + std::string(message::kReasonUnreachable);

// Text and token must be empty in a blocking verdict, so that nothing downstream mistakes it for a
// masked prompt.
TEST(FailClosedInspect, BlocksWithTheReason) {
  const InspectResponse verdict = failClosedInspect(message::kReasonUnreachable);
  EXPECT_EQ(verdict.Action, "block");
  EXPECT_EQ(verdict.Message, kUnreachable);
  EXPECT_EQ(verdict.MaskedPrompt, "");
  EXPECT_EQ(verdict.MappingToken, "");
}

// The client, made as the daemon makes it; a client that cannot be made ends the test.
template <class... Settings>
std::unique_ptr<ControlPlaneClient> makeClient(asio::io_context& io, Settings&&... settings) {
  // The settings are forwarded as given, so a test that names only some of them gets the client's
  // own defaults for the rest.
  auto client = ControlPlaneClient::create(io, std::forward<Settings>(settings)...);
  // Thrown rather than asserted, because GoogleTest's fatal assertions work only in functions that
  // return void, and this one returns the client.
  if (!client) throw std::runtime_error(client.error().text);
  // The Result is a local about to go away, and the unique_ptr inside it can only be moved out.
  return std::move(*client);
}

// The verdict the handler replies with for the result of an inspection.
InspectResponse verdictOf(const Result<InspectResponse>& result) {
  // A verdict that did arrive is passed on unchanged, whatever its action. Only an error is
  // replaced, and its kind then selects the reason shown after the fail-closed prefix.
  return result ? *result : failClosedInspect(failClosedReason(result.error()));
}

// Holds the event loop and the lifetime that the tests share, and offers a one-shot inspection for
// those that need no client of their own.
class ControlPlaneClientTest : public ::testing::Test {
 protected:
  // Builds a new client for each call, so no connection is kept from one call to the next. Tests
  // of connection reuse, cancellation or other limits make their own client instead.
  Result<InspectResponse> inspect(const std::string& baseURL, InspectRequest request = {}) {
    // Short enough for the tests of slow answers, long enough for a sanitizer build on a busy
    // machine.
    const auto client = makeClient(io_, baseURL, "tok-123", std::chrono::milliseconds(1500));
    // The client is a local, so the coroutine has to be run to its end here and not handed back
    // unfinished.
    return runToCompletion(io_, client->Inspect(lifetime_, request));
  }

  // Members are destroyed in reverse order, so io_ goes first and takes its suspended coroutines
  // with it while the lifetime they refer to still exists. Swapping the two lines would break
  // that.
  Lifetime lifetime_;  // outlives the coroutines that the event loop destroys
  asio::io_context io_;
};

// Pins the exact bytes of a request. The expected body fixes the order of the members and shows
// that an unset conversationId is sent as an empty string rather than left out.
TEST_F(ControlPlaneClientTest, InspectPostsTheRecordWithBearerTokenAndHtmlEscaping) {
  FakeControlPlane plane(answerWith(200, R"({"action":"allow"})"));
  InspectRequest request;
  request.Prompt = "a <b> & \xE2\x80\xA8";
  request.Provider = "com.openai.codex";
  request.Channel = "uihook";
  const auto outcome = inspect(plane.baseURL(), request);

  EXPECT_TRUE(outcome.ok());
  // Fatal, because the next line reads the first element and must not do so on an empty list.
  ASSERT_EQ(plane.requests().size(), 1u);
  const RecordedRequest seen = plane.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/endpoint/inspect");
  EXPECT_EQ(seen.contentType, "application/json");
  EXPECT_EQ(seen.authorization, "Bearer tok-123");
  EXPECT_EQ(seen.body, R"({"prompt":"a \u003cb\u003e \u0026 \u2028","provider":"com.openai.codex",)"
                       R"("conversationId":"","channel":"uihook"})");
}

// One scripted answer and what must become of it: action and message describe the final verdict,
// after any error has been turned into a block, while errorPrefix and kind describe the error
// itself.
struct AnswerCase {
  std::string label;
  int status;
  std::string body;
  std::string action;
  std::string message;
  std::optional<std::string> errorPrefix;  // nothing: no error
  ErrorKind kind = ErrorKind::malformed;   // of the error, when there is one
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.label;
}

class InspectAnswers : public ControlPlaneClientTest,
                       public ::testing::WithParamInterface<AnswerCase> {};

// Checks each answer twice, as the Result the client returns and as the verdict made from it, so a
// row can tell a block sent by the control plane from one made up for an error.
TEST_P(InspectAnswers, BecomeVerdicts) {
  const auto& c = GetParam();
  FakeControlPlane plane(answerWith(c.status, c.body));
  const auto outcome = inspect(plane.baseURL());
  const InspectResponse verdict = verdictOf(outcome);
  EXPECT_EQ(verdict.Action, c.action);
  EXPECT_EQ(verdict.Message, c.message);
  if (c.errorPrefix) {
    ASSERT_FALSE(outcome.ok());
    // Only the start is compared, since the decoder's own wording follows the prefix.
    EXPECT_THAT(outcome.error().text, StartsWith(*c.errorPrefix));
    EXPECT_EQ(outcome.error().kind, c.kind);
    // A failed inspection must not carry over text or a token from a partly read answer.
    EXPECT_EQ(verdict.MaskedPrompt, "");
    EXPECT_EQ(verdict.MappingToken, "");
  } else {
    EXPECT_TRUE(outcome.ok());
  }
}

const std::string kMalformed = kBlockedPrefix + std::string(message::kReasonMalformed);

// The body is decoded before the status counts. A 403 with an action is honoured as a verdict, a
// 500 whose JSON has no action becomes a status error, and a 500 with HTML is malformed rather
// than a status error. With status 200 an empty or absent action is passed through as it is.
// Member names match without regard to case, unknown members are skipped, and text after the first
// JSON value is ignored.
INSTANTIATE_TEST_SUITE_P(
    StatusAndBody, InspectAnswers,
    ::testing::Values(
        AnswerCase{"allow", 200, R"({"action":"allow","message":"ok"})", "allow", "ok",
                   std::nullopt},
        AnswerCase{"errorStatusWithVerdictIsHonoured", 403,
                   R"({"action":"block","message":"nope"})", "block", "nope", std::nullopt},
        AnswerCase{"errorStatusWithoutVerdict", 500, R"({"message":"boom"})", "block",
                   kBlockedPrefix + std::string(message::kReasonStatus) + "500",
                   "control plane status 500", ErrorKind::status},
        AnswerCase{"htmlBody", 500, "<html>oops</html>", "block", kMalformed, "decode response: "},
        AnswerCase{"emptyBody", 200, "", "block", kMalformed, "decode response: "},
        AnswerCase{"emptyActionPassesThrough", 200, R"({"action":"","message":"m"})", "", "m",
                   std::nullopt},
        AnswerCase{"absentActionPassesThrough", 200, "{}", "", "", std::nullopt},
        AnswerCase{"entitiesAsText", 200, R"({"action":"allow","entities":"email"})", "block",
                   kMalformed, "decode response: "},
        AnswerCase{"capitalisedActionAndExtraMembers", 200,
                   R"({"Action":"mask","extra":{"a":[1]},"riskLevel":"high","entities":["email"]})",
                   "mask", "", std::nullopt},
        AnswerCase{"onlyTheFirstValueIsRead", 200, R"({"action":"allow"} trailing <html>)", "allow",
                   "", std::nullopt}),
    [](const auto& info) { return info.param.label; });

// The answer is split over two raw literals only for line length; they join into one JSON object.
TEST_F(ControlPlaneClientTest, DecodesEveryMemberOfAVerdict) {
  FakeControlPlane plane(answerWith(
      200, R"({"action":"mask","maskedPrompt":"[EMAIL]","mappingToken":"m1","riskLevel":"high",)"
           R"("entities":["email",null],"message":"masked"})"));
  const auto outcome = inspect(plane.baseURL());
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_EQ(outcome->Action, "mask");
  EXPECT_EQ(outcome->MaskedPrompt, "[EMAIL]");
  EXPECT_EQ(outcome->MappingToken, "m1");
  EXPECT_EQ(outcome->RiskLevel, "high");
  // A null in the list decodes to an empty string and keeps its place, so the list still has two
  // entries.
  EXPECT_EQ(outcome->Entities, (std::vector<std::string>{"email", ""}));
  EXPECT_EQ(outcome->Message, "masked");
}

// The client does not tidy up a trailing slash: a base URL ending in "/" plus "/endpoint/inspect"
// gives the path "//endpoint/inspect". A change that normalises addresses would alter what
// existing settings request.
TEST_F(ControlPlaneClientTest, BaseURLIsJoinedByPlainConcatenation) {
  FakeControlPlane plane(answerWith(200, R"({"action":"allow"})"));
  EXPECT_TRUE(inspect(plane.baseURL() + "/").ok());
  ASSERT_EQ(plane.requests().size(), 1u);
  EXPECT_EQ(plane.requests()[0].path, "//endpoint/inspect");
}

// A base URL that cannot lead to an answer, with the reason shown to the user and the error behind
// it.
struct UnusableURLCase {
  std::string label;
  std::string baseURL;
  std::string_view reason;
  std::string errorPrefix;
  ErrorKind kind;
};

void PrintTo(const UnusableURLCase& c, std::ostream* os) {
  *os << c.label;
}

class UnusableBaseURL : public ControlPlaneClientTest,
                        public ::testing::WithParamInterface<UnusableURLCase> {};

// Creating the client must succeed even with an unusable address, since makeClient would throw
// otherwise. The error has to surface from the inspection, where it can become a block.
TEST_P(UnusableBaseURL, FailsClosed) {
  const auto& c = GetParam();
  const auto outcome = inspect(c.baseURL);
  EXPECT_EQ(verdictOf(outcome).Action, "block");
  EXPECT_EQ(verdictOf(outcome).Message, kBlockedPrefix + std::string(c.reason));
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(outcome.error().text, StartsWith(c.errorPrefix));
  EXPECT_EQ(outcome.error().kind, c.kind);
}

// The first two addresses fail while the URL is put together, so they give a system error and the
// internal-error reason. The others form a URL and fail in the exchange, so they give the
// unreachable reason and quote the URL as it was written, capitals included. The capitalised
// scheme gets as far as a connection attempt, which shows that schemes are compared without regard
// to case.
INSTANTIATE_TEST_SUITE_P(
    Addresses, UnusableBaseURL,
    ::testing::Values(
        UnusableURLCase{"unparsable", "http://[::1", message::kReasonInternalError,
                        "build request: ", ErrorKind::system},
        UnusableURLCase{"noScheme", "127.0.0.1:9", message::kReasonInternalError,
                        "build request: ", ErrorKind::system},
        UnusableURLCase{"unsupportedScheme", "ftp://127.0.0.1:9", message::kReasonUnreachable,
                        "do request: Post \"ftp://127.0.0.1:9/endpoint/inspect\": "
                        "unsupported protocol scheme \"ftp\"",
                        ErrorKind::unreachable},
        UnusableURLCase{
            "schemeInCapitals", "HTTP://127.0.0.1:9", message::kReasonUnreachable,
            "do request: Post \"HTTP://127.0.0.1:9/endpoint/inspect\": Failed to connect",
            ErrorKind::unreachable},
        UnusableURLCase{
            "nothingListening", "http://127.0.0.1:9", message::kReasonUnreachable,
            "do request: Post \"http://127.0.0.1:9/endpoint/inspect\": ", ErrorKind::unreachable}),
    [](const auto& info) { return info.param.label; });

// The answer is held back for 4000 ms while inspect() allows 1500 ms. The error kind is timeout,
// yet the user sees the same message as for an unreachable control plane.
TEST_F(ControlPlaneClientTest, AnAnswerSlowerThanTheLimitFailsClosed) {
  FakeControlPlane plane([](const RecordedRequest&) {
    return ScriptedAnswer{200, R"({"action":"allow"})", "application/json",
                          std::chrono::milliseconds(4000)};
  });
  const auto outcome = inspect(plane.baseURL());
  EXPECT_EQ(verdictOf(outcome).Action, "block");
  EXPECT_EQ(verdictOf(outcome).Message, kUnreachable);
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(outcome.error().text, AllOf(StartsWith("do request: "), HasSubstr("timed out")));
  EXPECT_EQ(outcome.error().kind, ErrorKind::timeout);
}

// A clock each of whose readings lies past the limit after the one before: every answer arrives
// in time by the transfer's own limit, and is decoded too late by the client's.
class LateDecoding : public ControlPlaneClientTest {
 protected:
  // Real time never comes near this limit on a local exchange, so only the scripted clock can
  // exceed it.
  static constexpr std::chrono::milliseconds kLimit{5000};

  // The clock captures the fixture, so the client returned here must not outlive it.
  std::unique_ptr<ControlPlaneClient> client(const std::string& baseURL) {
    return makeClient(io_, baseURL, "t", kLimit, std::string(), [this] {
      // The first reading is 5001 ms, which puts the deadline at 10001 ms, and the next reading is
      // 10002 ms, already 1 ms too late. Further readings would only be later still.
      now_ += kLimit + std::chrono::milliseconds(1);
      return now_;
    });
  }

  std::chrono::steady_clock::time_point now_{};
};

// Both kinds of request get a valid answer that arrives promptly, and both must still fail,
// because the limit includes decoding. Unmask therefore returns an error and not the restored
// text.
TEST_F(LateDecoding, FailsClosedAndKeepsTheMaskedText) {
  FakeControlPlane plane([](const RecordedRequest& request) {
    return request.path == kInspectPath ? ScriptedAnswer{200, R"({"action":"allow"})"}
                                        : ScriptedAnswer{200, R"({"text":"a@b.example"})"};
  });
  auto late = client(plane.baseURL());
  // Formatted in two passes. The first fills in the base URL and turns the doubled braces into a
  // plain {}, which is left for the path of each request.
  const std::string timedOut = fmt::format(
      "do request: Post \"{}{{}}\": timed out after 5000 ms, decoding included", plane.baseURL());

  const auto verdict = runToCompletion(io_, late->Inspect(lifetime_, InspectRequest{}));
  EXPECT_EQ(verdictOf(verdict).Action, "block");
  EXPECT_EQ(verdictOf(verdict).Message, kUnreachable);
  ASSERT_FALSE(verdict.ok());
  // Compares kind and full text, so the wording of the limit, "5000 ms", is fixed here too. The
  // format string is built at run time and so needs fmt::runtime to get past the compile-time
  // check.
  EXPECT_EQ(verdict.error(),
            (Error{ErrorKind::timeout, fmt::format(fmt::runtime(timedOut), kInspectPath)}));

  const auto unmasked =
      runToCompletion(io_, late->Unmask(lifetime_, UnmaskRequest{"m1", "to [EMAIL_1]"}));
  ASSERT_FALSE(unmasked.ok());
  EXPECT_EQ(unmasked.error(),
            (Error{ErrorKind::timeout, fmt::format(fmt::runtime(timedOut), kUnmaskPath)}));
}

// The answers take 3000 ms and the client allows 60 seconds, so requests that end with "context
// canceled" were ended by the lifetime and not by a time limit.
TEST_F(ControlPlaneClientTest, CancellingTheLifetimeEndsTransfersInFlight) {
  FakeControlPlane plane([](const RecordedRequest&) {
    return ScriptedAnswer{200, R"({"action":"allow"})", "application/json",
                          std::chrono::milliseconds(3000)};
  });
  const auto client = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(60));
  std::vector<Result<InspectResponse>> outcomes;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          InspectRequest request;
          // The three coroutines append in whatever order they finish, which is enough since all
          // outcomes must be alike.
          outcomes.push_back(co_await client->Inspect(lifetime_, std::move(request)));
        },
        asio::detached);
  }
  // Cancel once every request has reached the control plane.
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io_);
        // Cancelling before the requests have arrived would test requests that never started. The
        // wait is an asynchronous timer because a blocking sleep would stop the loop that has to
        // send them.
        while (plane.requests().size() < 3) {
          timer.expires_after(std::chrono::milliseconds(5));
          co_await timer.async_wait(asio::use_awaitable);
        }
        lifetime_.cancel();
      },
      asio::detached);
  // Nothing spawned so far has run yet; the loop starts turning here and stops once the three
  // outcomes are in.
  runUntil(io_, [&] { return outcomes.size() == 3; });

  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(verdictOf(outcome).Message, kUnreachable);
    ASSERT_FALSE(outcome.ok());
    EXPECT_THAT(outcome.error().text,
                AllOf(StartsWith("do request: "), HasSubstr("context canceled")));
    EXPECT_EQ(outcome.error().kind, ErrorKind::cancelled);
  }
  // Requests after the cancellation fail at once, without reaching the control plane.
  const auto late = runToCompletion(io_, client->Inspect(lifetime_, InspectRequest()));
  ASSERT_FALSE(late.ok());
  EXPECT_THAT(late.error().text, HasSubstr("context canceled"));
  EXPECT_EQ(late.error().kind, ErrorKind::cancelled);
  // Still three, so the request made after the cancellation did not reach the server.
  EXPECT_EQ(plane.requests().size(), 3u);
}

// Runs eight requests at once, then three in a row, and uses the client's port numbers as seen by
// the server to tell a reused connection from a new one.
TEST_F(ControlPlaneClientTest, ConcurrentRequestsAreServedAndConnectionsReused) {
  FakeControlPlane plane([](const RecordedRequest& request) {
    // Echoes the prompt as the message. In {"prompt":"0",... the value's opening quote is at
    // offset 10, so three characters from there give "0" with its quotes, ready to be placed in
    // the JSON. This holds only for prompts of one character.
    return ScriptedAnswer{200, R"({"action":"allow","message":)" + request.body.substr(10, 3) + "}",
                          "application/json", std::chrono::milliseconds(50)};
  });
  const auto client = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(10));
  std::set<std::string> messages;
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          InspectRequest request;
          request.Prompt = std::to_string(i);
          auto outcome = co_await client->Inspect(lifetime_, request);
          messages.insert(verdictOf(outcome).Message);
        },
        asio::detached);
  }
  // A set of eight distinct messages also proves that no answer went to the wrong request: two
  // requests given the same answer would leave it smaller.
  runUntil(io_, [&] { return messages.size() == 8; });
  EXPECT_EQ(messages, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));

  // Sequential requests after the burst travel on connections that are already open.
  std::set<int> portsBefore;
  for (const auto& request : plane.requests()) portsBefore.insert(request.remotePort);
  // Only the connections they travel on matter here, not their answers.
  for (int i = 0; i < 3; ++i)
    (void)runToCompletion(io_, client->Inspect(lifetime_, InspectRequest()));
  const auto requests = plane.requests();
  // Indices 0 to 7 are the burst, so the sequential requests begin at 8.
  for (std::size_t i = 8; i < requests.size(); ++i)
    EXPECT_TRUE(portsBefore.contains(requests[i].remotePort));
}

// Checks the limit on kept connections from the server's side, by counting those the client has
// not yet closed.
TEST_F(ControlPlaneClientTest, AfterABurstAtMostTheCapOfIdleConnectionsStaysOpen) {
  // Every request is held until all of them have arrived, each on a connection of its own; then
  // all are answered and the connections left for the client to keep or close.
  constexpr int kBurst = 100;
  // Atomic because the script runs for many connections at the same time as the test reads the
  // counts.
  std::atomic<int> arrived{0};
  std::atomic<int> open{0};
  RawTcpServer plane([&](int connection, const std::atomic<bool>& stopping) {
    ++open;
    RawTcpServer::readRequest(connection);
    ++arrived;
    while (arrived < kBurst && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string verdict = R"({"action":"allow"})";
    RawTcpServer::sendAll(connection, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}",
                                                  verdict.size(), verdict));
    // Nothing more is expected from the client, so the connection becomes readable only when the
    // client closes it. The poll gives up every 10 ms to look at the stopping flag, without which
    // a kept connection would hold up the server's shutdown.
    pollfd closed{connection, POLLIN, 0};
    while (!stopping && ::poll(&closed, 1, 10) == 0) {
    }
    --open;
  });
  const auto client = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(60));
  int completed = 0;
  int allowed = 0;
  for (int i = 0; i < kBurst; ++i) {
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          const auto outcome = co_await client->Inspect(lifetime_, InspectRequest());
          // Counted apart from completed, so that failed requests still let the loop finish and
          // show up as a wrong total instead of a hang.
          if (outcome && outcome->Action == "allow") ++allowed;
          ++completed;
        },
        asio::detached);
  }
  runUntil(io_, [&] { return completed == kBurst; });
  // The server notices a close a little after it happens, so the count is given up to 2000 waits
  // of 10 ms, about 20 seconds, to fall to the cap.
  for (int attempt = 0; attempt < 2000 && open > HttpEngine::kMaxIdleConnections; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(allowed, kBurst);
  EXPECT_LE(open, HttpEngine::kMaxIdleConnections);
  // Without this lower bound, a client that closes every connection after use would pass as well.
  EXPECT_GT(open, 0) << "kept connections are closed only after a long idle time";
}

// Counts the descriptors of the whole process, the server's ends included, by listing the
// directory where Linux shows them. The listing's own descriptor is counted too, but equally in
// each reading, so differences remain exact.
std::size_t openDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// curl hands back every socket it closes: with a server that drops each kept connection once it
// has answered, the dead connection is closed and replaced (often under the same descriptor
// number) at the next request, each request gets its verdict, and no socket is left open but the
// last.
TEST_F(ControlPlaneClientTest, ConnectionsTheServerDropsAreClosedAndReplaced) {
  // Counts finished shutdowns and not requests, so the test can wait for the moment when a kept
  // connection is certainly dead.
  std::atomic<int> dropped{0};
  RawTcpServer plane([&](int connection, const std::atomic<bool>&) {
    RawTcpServer::readRequest(connection);
    const std::string verdict = R"({"action":"allow"})";
    // The answer has a length and no "Connection: close", so the client has cause to keep the
    // connection, and the shutdown that follows comes as a surprise.
    RawTcpServer::sendAll(connection, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}",
                                                  verdict.size(), verdict));
    ::shutdown(connection, SHUT_RDWR);
    ++dropped;
  });
  const auto client = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(10));
  // Taken after the client exists, so that descriptors opened by its setup do not count as leaks.
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    const auto outcome = runToCompletion(io_, client->Inspect(lifetime_, InspectRequest()));
    EXPECT_EQ(verdictOf(outcome).Action, "allow")
        << i << ": " << (outcome ? "" : outcome.error().text);
    // The next request comes once the connection is gone, so that it finds a dead one rather
    // than racing the server's close.
    while (dropped <= i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The server's threads close their ends on their own time.
  for (int attempt = 0; attempt < 500 && openDescriptors() > before + 1; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(openDescriptors(), before + 1);
}

// A post has no answer to decode, so a body that is not JSON does no harm and the status alone
// decides.
TEST_F(ControlPlaneClientTest, APostSucceedsBelowStatus400) {
  struct Case {
    int status;
    std::optional<Error> error;
  };
  // Each status gets its own server and client, which is why exactly one request is expected each
  // time.
  for (const Case& c : {Case{204, std::nullopt}, Case{200, std::nullopt},
                        Case{401, Error{ErrorKind::status, "control plane status 401"}},
                        Case{500, Error{ErrorKind::status, "control plane status 500"}}}) {
    FakeControlPlane plane(answerWith(c.status, "not json"));
    const auto client = makeClient(io_, plane.baseURL(), "tok", std::chrono::seconds(5));
    const auto sent = runToCompletion(
        io_, client->Post(lifetime_, endpoint::kAlertPath, R"({"app":"com.x","message":"a"})"));
    // Turns the result into an optional error, so that success and the exact error are checked by
    // one comparison.
    EXPECT_EQ(sent ? std::nullopt : std::optional(sent.error()), c.error) << c.status;
    ASSERT_EQ(plane.requests().size(), 1u);
    EXPECT_EQ(plane.requests()[0].path, "/endpoint/alert");
    EXPECT_EQ(plane.requests()[0].authorization, "Bearer tok");
    // The caller's body goes out byte for byte, without being encoded again.
    EXPECT_EQ(plane.requests()[0].body, R"({"app":"com.x","message":"a"})");
  }
}

// Unlike an inspection, an unmasking does not look at the status: a 500 with valid JSON succeeds,
// and as that JSON has no text member the result is an empty string.
TEST_F(ControlPlaneClientTest, UnmaskUsesAnyValidBodyAndOtherwiseKeepsTheText) {
  struct Case {
    std::string label;
    int status;
    std::string body;
    std::string text;
    std::optional<std::string> errorPrefix;
  };
  for (const Case& c :
       {Case{"restored", 200, R"({"text":"alice@example.com"})", "alice@example.com", std::nullopt},
        Case{"errorStatusIsNotExamined", 500, R"({"error":"x"})", "", std::nullopt},
        Case{"malformed", 200, "<html>", "", "decode response: "}}) {
    FakeControlPlane plane(answerWith(c.status, c.body));
    const auto client = makeClient(io_, plane.baseURL(), "tok", std::chrono::seconds(5));
    const auto outcome =
        runToCompletion(io_, client->Unmask(lifetime_, UnmaskRequest{"m1", "[EMAIL]"}));
    // An error is expected exactly when the row names a prefix; the branches below then check
    // whichever result came.
    EXPECT_EQ(outcome.ok(), !c.errorPrefix.has_value()) << c.label;
    if (outcome) {
      EXPECT_EQ(outcome->Text, c.text) << c.label;
    } else if (c.errorPrefix) {
      EXPECT_THAT(outcome.error().text, StartsWith(*c.errorPrefix));
      EXPECT_EQ(outcome.error().kind, ErrorKind::malformed);
    }
    EXPECT_EQ(plane.requests().at(0).body, R"({"mappingToken":"m1","text":"[EMAIL]"})");
  }
  // Reaches the other kind of failure, an exchange that never takes place, which must be told
  // apart from a malformed answer.
  const auto unreachable = makeClient(io_, "http://127.0.0.1:9", "tok", std::chrono::seconds(5));
  const auto outcome =
      runToCompletion(io_, unreachable->Unmask(lifetime_, UnmaskRequest{"m1", "[EMAIL]"}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(outcome.error().text, StartsWith("do request: "));
  EXPECT_EQ(outcome.error().kind, ErrorKind::unreachable);
}

// For large bodies curl by itself adds "Expect: 100-continue" and holds the body back until the
// server agrees or a wait runs out. Prompts can be large and that wait would delay each of them,
// so the header must be absent.
TEST_F(ControlPlaneClientTest, LargeBodiesAreSentWithoutWaitingForContinue) {
  FakeControlPlane plane(answerWith(200, R"({"action":"allow"})"));
  InspectRequest request;
  // 3 MiB, well above the size at which curl starts to send the header.
  request.Prompt = std::string(3 * 1024 * 1024, 'x');
  const auto client = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(30));
  EXPECT_TRUE(runToCompletion(io_, client->Inspect(lifetime_, request)).ok());
  ASSERT_EQ(plane.requests().size(), 1u);
  EXPECT_EQ(plane.requests()[0].expect, "");
  EXPECT_EQ(plane.requests()[0].body, R"({"prompt":")" + request.Prompt +
                                          R"(","provider":"","conversationId":"","channel":""})");
}

// Answers `{"action":"allow"}` and then `fillerBytes` more of white space, which a lenient
// decoder would skip; with no Content-Length, the answer ends when the connection closes. An
// endless answer streams until the client hangs up.
RawTcpServer::Script answerFollowedBy(std::optional<std::size_t> fillerBytes) {
  return [fillerBytes](int connection, const std::atomic<bool>& stopping) {
    RawTcpServer::readRequest(connection);
    const std::string verdict = R"({"action":"allow"})";
    RawTcpServer::sendAll(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + verdict);
    const std::string filler(64 * 1024, ' ');
    // Without a count the remainder starts at the largest value and is never reduced, so only a
    // failed send or the stopping flag ends the loop.
    std::size_t left = fillerBytes.value_or(SIZE_MAX);
    while (left > 0 && !stopping) {
      // The last piece may be shorter than the 64 KiB buffer, which keeps the total exact to the
      // byte.
      const std::size_t chunk = std::min(left, filler.size());
      // A failed send means that the client has hung up, which is the expected end of an answer
      // over the cap.
      if (!RawTcpServer::sendAll(connection, std::string_view(filler).substr(0, chunk))) return;
      if (fillerBytes) left -= chunk;
    }
  };
}

// Tests both sides of the limit: a body of exactly kMaxAnswerBytes is accepted and one byte more
// is refused, as is a body without end.
TEST_F(ControlPlaneClientTest, AnswerBodiesAreCappedAtTheLargestTheContractAllows) {
  // The verdict itself is 18 bytes and counts towards the limit, so the filler must be that much
  // smaller.
  const std::size_t verdictBytes = std::string_view(R"({"action":"allow"})").size();
  const std::string tooLarge = fmt::format("answer body larger than {} bytes", kMaxAnswerBytes);
  // Allows 60 seconds, so that an answer is refused for its size and not for the time it takes to
  // stream.
  const auto inspectFrom = [&](const RawTcpServer& plane) {
    const auto client = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(60));
    return runToCompletion(io_, client->Inspect(lifetime_, InspectRequest()));
  };
  {
    RawTcpServer plane(answerFollowedBy(kMaxAnswerBytes - verdictBytes));
    const auto outcome = inspectFrom(plane);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(outcome->Action, "allow");
  }
  // The decoder would have its verdict from the first 18 bytes in both cases, so these fail only
  // if the cap is applied to the whole transfer before decoding.
  for (const auto filler : {std::optional<std::size_t>(kMaxAnswerBytes - verdictBytes + 1),
                            std::optional<std::size_t>()}) {
    RawTcpServer plane(answerFollowedBy(filler));
    const auto outcome = inspectFrom(plane);
    EXPECT_EQ(verdictOf(outcome).Action, "block");
    EXPECT_EQ(verdictOf(outcome).Message, kUnreachable);
    ASSERT_FALSE(outcome.ok());
    EXPECT_THAT(outcome.error().text, AllOf(StartsWith("do request: "), HasSubstr(tooLarge)));
    EXPECT_EQ(outcome.error().kind, ErrorKind::unreachable);

    const auto c = makeClient(io_, plane.baseURL(), "t", std::chrono::seconds(60));
    // A post throws the body away, yet the cap has to hold there too, or an endless answer would
    // keep the transfer busy until its time limit.
    const auto alerted = runToCompletion(io_, c->Post(lifetime_, endpoint::kAlertPath, "{}"));
    ASSERT_FALSE(alerted.ok());
    EXPECT_THAT(alerted.error().text, HasSubstr(tooLarge));
    EXPECT_EQ(alerted.error().kind, ErrorKind::unreachable);
    const auto unmasked = runToCompletion(io_, c->Unmask(lifetime_, UnmaskRequest{"m", "[X]"}));
    ASSERT_FALSE(unmasked.ok());
    EXPECT_THAT(unmasked.error().text, HasSubstr(tooLarge));
    EXPECT_EQ(unmasked.error().kind, ErrorKind::unreachable);
  }
}

// Sets environment variables for the life of a test, before any of its threads start.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> variables)
      : variables_(std::move(variables)) {
    // The last argument makes setenv replace a value that is already there, so the machine's own
    // proxy settings cannot change the result.
    for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : variables_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

// Points the environment at a proxy that answers with a verdict of its own, so the message and the
// count both tell which way a request went.
TEST_F(ControlPlaneClientTest, LoopbackNeverGoesThroughAProxyAndOtherHostsStillDo) {
  const std::string proxyVerdict = R"({"action":"block","message":"via proxy"})";
  std::atomic<int> proxied{0};
  RawTcpServer proxy([&](int connection, const std::atomic<bool>&) {
    RawTcpServer::readRequest(connection);
    ++proxied;
    RawTcpServer::sendAll(connection, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n"
                                                  "Connection: close\r\n\r\n{}",
                                                  proxyVerdict.size(), proxyVerdict));
  });
  // The proxy variable is in lower case because curl ignores HTTP_PROXY in capitals. NO_PROXY
  // names an unrelated host, so the loopback exception cannot come from the environment. The
  // client must be made while both are set, which inspect() does on each call.
  ScopedEnvironment environment({{"http_proxy", proxy.baseURL()}, {"NO_PROXY", "example.test"}});
  FakeControlPlane plane(answerWith(200, R"({"action":"allow"})"));
  const std::string port = plane.baseURL().substr(plane.baseURL().rfind(':'));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    EXPECT_EQ(verdictOf(inspect("http://" + host + port)).Action, "allow") << host;
  }
  EXPECT_EQ(proxied, 0);
  // The count on the server confirms that both requests arrived there directly and were not merely
  // answered with the same verdict.
  EXPECT_EQ(plane.requests().size(), 2u);

  // The name need not resolve: with a proxy, curl connects to the proxy and passes the host name
  // on in the request.
  EXPECT_EQ(verdictOf(inspect("http://control-plane.test:4001")).Message, "via proxy");
  EXPECT_EQ(proxied, 1);
}

// The loopback entries come first and the environment's list is appended unchanged, with no stray
// comma when it is empty. A lone "*" stays alone, because curl takes it as "all hosts" only when
// it is the entire value.
TEST(NoProxyHosts, AreLoopbackAndThenTheEnvironmentsOwn) {
  EXPECT_EQ(noProxyHosts(""), "localhost,127.0.0.0/8,::1");
  EXPECT_EQ(noProxyHosts("example.com,.corp"), "localhost,127.0.0.0/8,::1,example.com,.corp");
  EXPECT_EQ(noProxyHosts("*"), "*");
}

// A way for the other end to misbehave, with a fragment that the error text must contain and the
// kind it must have.
struct PeerFault {
  std::string label;
  std::string scheme;
  RawTcpServer::Script script;
  std::string cause;
  ErrorKind kind;
};

void PrintTo(const PeerFault& c, std::ostream* os) {
  *os << c.label;
}

class ControlPlaneFaults : public ControlPlaneClientTest,
                           public ::testing::WithParamInterface<PeerFault> {};

// The answer is taken only once the exchange is complete, so an answer that breaks off or
// stalls mid-body is a failed exchange, like one that never came.
TEST_P(ControlPlaneFaults, FailClosedAsUnreachable) {
  RawTcpServer plane(GetParam().script);
  // The scheme changes only the address given to the client. The script still writes plain bytes
  // to the socket, which is what the https row relies on.
  const auto outcome = inspect(plane.baseURL(GetParam().scheme));
  EXPECT_EQ(verdictOf(outcome).Action, "block");
  EXPECT_EQ(verdictOf(outcome).Message, kUnreachable);
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(outcome.error().text, AllOf(StartsWith("do request: "), HasSubstr(GetParam().cause)));
  EXPECT_EQ(outcome.error().kind, GetParam().kind);
}

// Promises 100 bytes of body, so a script can stop short of them or send them slowly.
constexpr std::string_view kHeadersFor100Bytes =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";

// The first script sends 13 of the 100 promised bytes and ends. The second sends one byte every 50
// ms and would need about 5 seconds, so the 1500 ms limit must cover the whole transfer and not
// merely the gaps between bytes. The third answers a TLS greeting with plain HTTP, which fails in
// the handshake, so the 400 is never seen as a status.
INSTANTIATE_TEST_SUITE_P(
    Peers, ControlPlaneFaults,
    ::testing::Values(PeerFault{"closesMidBody", "http",
                                [](int connection, const std::atomic<bool>&) {
                                  RawTcpServer::readRequest(connection);
                                  RawTcpServer::sendAll(
                                      connection,
                                      std::string(kHeadersFor100Bytes) + R"({"action":"al)");
                                },
                                "closed", ErrorKind::unreachable},
                      PeerFault{"tricklesPastTheLimit", "http",
                                [](int connection, const std::atomic<bool>& stopping) {
                                  RawTcpServer::readRequest(connection);
                                  RawTcpServer::sendAll(connection, kHeadersFor100Bytes);
                                  // The stopping flag lets the server shut down without waiting
                                  // for the remaining bytes once the client has given up.
                                  for (int i = 0; i < 100 && !stopping; ++i) {
                                    RawTcpServer::sendAll(connection, " ");
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                  }
                                },
                                "timed out", ErrorKind::timeout},
                      PeerFault{"plainTextToATlsClient", "https",
                                [](int connection, const std::atomic<bool>&) {
                                  // Reads the client's greeting before answering, so the reply
                                  // falls in the middle of the handshake. The content is not
                                  // examined.
                                  char hello[512];
                                  ::recv(connection, hello, sizeof hello, 0);
                                  RawTcpServer::sendAll(
                                      connection,
                                      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                                },
                                "SSL", ErrorKind::unreachable}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace ml::agentd
