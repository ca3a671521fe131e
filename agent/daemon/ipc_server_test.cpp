#include "agent/daemon/ipc_server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "agent/daemon/daemon_parts.h"
#include "agent/daemon/limits.h"
#include "agent/daemon/log_lines.h"
#include "common/version.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_client.h"

namespace ml::agentd {
namespace {

using testing::answerWith;
using testing::CapturedLog;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::FakeControlPlane;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Optional;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using ::testing::StartsWith;
using testing::TempDir;
using testing::UnixClient;

// The daemon's parts, made as main makes them; parts that cannot be made end the test.
std::unique_ptr<DaemonParts> madeParts(asio::io_context& io, const Config& config,
                                       const Logger& logger, DaemonTimings timings = {}) {
  auto parts = DaemonParts::create(io, config, logger, std::move(timings));
  if (!parts) throw std::runtime_error(parts.error().text);
  return std::move(*parts);
}

// Requests time out after 5 s, a broken control plane failing a test in good time.
DaemonTimings quickTimings() {
  DaemonTimings timings;
  timings.requestTimeout = std::chrono::seconds(5);
  return timings;
}

// The daemon's request path as one piece, served on a thread of its own as main serves it:
// server, handler, health reports and client against a scripted control plane.
class Daemon {
 public:
  Daemon(std::string socketPath, std::string baseURL, DaemonTimings timings = quickTimings())
      : logger_(log_),
        parts_(madeParts(io_, Config{std::move(baseURL), "tok", std::move(socketPath), ""}, logger_,
                         std::move(timings))) {
    thread_ = std::thread([this] { result_ = parts_->serve(lifetime_); });
  }

  ~Daemon() { (void)stop(); }

  // Cancels the lifetime as a shutdown signal does and waits until serving has ended.
  Result<void> stop() {
    if (thread_.joinable()) {
      asio::post(io_, [this] { lifetime_.cancel(); });
      thread_.join();
    }
    return result_;
  }

  const CapturedLog& log() const { return log_; }

 private:
  CapturedLog log_;
  Logger logger_;
  Lifetime lifetime_;  // outlives the coroutines that the event loop destroys
  asio::io_context io_;
  std::unique_ptr<DaemonParts> parts_;
  Result<void> result_;
  std::thread thread_;
};

// Echoes the prompt back as the masked text. A one-digit prompt d is answered after (3 - d) * 20
// ms, so that in a burst "0", "1", "2" the earlier requests would finish last if replies could
// overtake each other.
ScriptedAnswer echoPrompt(const RecordedRequest& request) {
  auto fields = json::parseTextMembers(request.body, json::Framing::single);
  const std::string prompt = (*fields)[0].text.value_or("");
  json::ObjectWriter answer(json::Escaping::html);
  answer.text("action", "mask");
  answer.text("maskedPrompt", prompt);
  answer.text("mappingToken", "map-1");
  answer.text("riskLevel", "low");
  answer.text("message", "masked");
  const bool digit = prompt.size() == 1 && prompt[0] >= '0' && prompt[0] <= '3';
  return ScriptedAnswer{200, std::move(answer).finish(), "application/json",
                        std::chrono::milliseconds(digit ? (3 - (prompt[0] - '0')) * 20 : 0)};
}

class IpcServerTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return dir_ / "agent.sock"; }

  void start(FakeControlPlane::Script script = echoPrompt) {
    plane_ = std::make_unique<FakeControlPlane>(std::move(script));
    daemon_ = std::make_unique<Daemon>(socketPath(), plane_->baseURL());
  }

  // One request on a fresh connection, as the companion sends it.
  std::optional<std::string> exchange(const std::string& line) {
    UnixClient client(socketPath());
    client.send(line);
    return client.readLine();
  }

  TempDir dir_;
  std::unique_ptr<FakeControlPlane> plane_;
  std::unique_ptr<Daemon> daemon_;
};

struct ExchangeCase {
  std::string label;
  std::string request;
  std::string reply;  // a regular expression
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.label;
}

class Replies : public IpcServerTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Replies, OneLinePerRequest) {
  start();
  auto reply = exchange(GetParam().request);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ends_with('\n')) << *reply;
  reply->pop_back();
  EXPECT_THAT(*reply, MatchesRegex(GetParam().reply));
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, Replies,
    ::testing::Values(
        ExchangeCase{"emptyObject", "{}\n", R"(\{"error":"unknown op: "\})"},
        ExchangeCase{"topLevelNullIsAnEmptyRequest", "null\n", R"(\{"error":"unknown op: "\})"},
        ExchangeCase{"opIsCaseSensitive",
                     R"({"op":"Inspect","text":"x"})"
                     "\n",
                     R"(\{"error":"unknown op: Inspect"\})"},
        ExchangeCase{"memberNamesAreNot",
                     R"({"OP":"alert"})"
                     "\n",
                     R"(\{\})"},
        ExchangeCase{"alertIsTheEmptyObject",
                     R"({"op":"alert","app":"a","text":"t"})"
                     "\n",
                     R"(\{\})"},
        ExchangeCase{"blockedIsTheEmptyObject",
                     R"({"op":"blocked","app":"a","reason":"no_verdict","time":"t"})"
                     "\n",
                     R"(\{\})"},
        ExchangeCase{"emptyLine", "\n", R"(\{"error":"invalid JSON: .+"\})"},
        ExchangeCase{"twoObjects", "{} {}\n", R"(\{"error":"invalid JSON: .+"\})"},
        ExchangeCase{"wrongMemberType",
                     R"({"op":"inspect","text":5})"
                     "\n",
                     R"(\{"error":"invalid JSON: .+"\})"},
        ExchangeCase{"crlf", "{\"op\":\"alert\"}\r\n", R"(\{\})"},
        ExchangeCase{
            "inspectCarriesTheVerdictWithoutRiskOrEntities",
            R"({"op":"inspect","app":"com.openai.codex","text":"a<b>&c","riskLevel":"x"})"
            "\n",
            R"(\{"action":"mask","maskedText":"a<b>&c","mappingToken":"map-1","message":"masked"\})"},
        ExchangeCase{"lineSeparatorsStayEscaped",
                     "{\"op\":\"inspect\",\"text\":\"\xE2\x80\xA8\"}\n",
                     R"(\{"action":"mask","maskedText":"\\u2028",.*\})"}),
    [](const auto& info) { return info.param.label; });

TEST_F(IpcServerTest, InspectReachesTheControlPlaneAsAUihookRequest) {
  start();
  exchange(R"({"op":"inspect","app":"com.openai.codex","text":"hello","model":"m","url":"u"})"
           "\n");
  ASSERT_EQ(plane_->requests().size(), 1u);
  EXPECT_EQ(plane_->requests()[0].path, "/endpoint/inspect");
  EXPECT_EQ(
      plane_->requests()[0].body,
      R"({"prompt":"hello","provider":"com.openai.codex","conversationId":"","channel":"uihook"})");
}

TEST_F(IpcServerTest, ABlockedSendReportReachesTheControlPlaneAsTheCompanionMadeIt) {
  start();
  exchange(R"({"op":"blocked","app":"com.openai.codex","reason":"composer_unreadable",)"
           R"("time":"2026-03-01T09:30:00Z","text":"not sent"})"
           "\n");
  ASSERT_EQ(plane_->requests().size(), 1u);
  EXPECT_EQ(plane_->requests()[0].path, "/endpoint/blocked");
  EXPECT_EQ(plane_->requests()[0].body,
            R"({"app":"com.openai.codex","reason":"composer_unreadable",)"
            R"("time":"2026-03-01T09:30:00Z"})");
}

TEST_F(IpcServerTest, RequestsOnOneConnectionAreAnsweredInOrderAndBadLinesDoNotEndIt) {
  start();
  UnixClient client(socketPath());
  client.send(R"({"op":"inspect","text":"0"})"
              "\n"
              R"({"op":"inspect","text":"1"})"
              "\n"
              "not json\n"
              R"({"op":"inspect","text":"2"})"
              "\n"
              R"({"op":"unmask","text":"3"})");
  client.shutdownWrite();
  EXPECT_THAT(client.readLine(), Optional(HasSubstr(R"("maskedText":"0")")));
  EXPECT_THAT(client.readLine(), Optional(HasSubstr(R"("maskedText":"1")")));
  EXPECT_THAT(client.readLine(), Optional(StartsWith(R"({"error":"invalid JSON: )")));
  EXPECT_THAT(client.readLine(), Optional(HasSubstr(R"("maskedText":"2")")));
  // The last line has no line feed; the control plane's unmask answer has no text.
  EXPECT_THAT(client.readLine(), Optional(std::string("{}\n")));
  EXPECT_TRUE(client.closedByPeer());
}

TEST_F(IpcServerTest, FailuresOfTheControlPlaneAreLoggedAndAnsweredFailClosed) {
  start(answerWith(500, R"({"message":"down"})"));
  EXPECT_THAT(exchange(R"({"op":"inspect","text":"x"})"
                       "\n"),
              Optional(R"({"action":"block","message":")" + std::string(kFailClosedPrefix) +
                       std::string(message::kReasonStatus) + "500\"}\n"));
  EXPECT_THAT(exchange(R"({"op":"alert","app":"a","text":"t"})"
                       "\n"),
              Optional(std::string("{}\n")));
  EXPECT_THAT(exchange(R"({"op":"unmask","mappingToken":"m","text":"[EMAIL]"})"
                       "\n"),
              Optional(std::string("{}\n")));  // a valid answer without "text" restores nothing
  EXPECT_THAT(exchange(R"({"op":"blocked","app":"a","reason":"no_verdict"})"
                       "\n"),
              Optional(std::string("{}\n")));
  EXPECT_THAT(
      daemon_->log().lines(),
      ElementsAre(AllOf(MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*"),
                        EndsWith(std::string(message::kListening) + socketPath())),
                  EndsWith(std::string(message::kInspectFailed) + "control plane status 500"),
                  EndsWith(std::string(message::kAlertFailed) + "control plane status 500"),
                  EndsWith(std::string(message::kBlockedFailed) + "control plane status 500")));
}

// The health record posted once one whose body holds `text` has arrived; nothing when none came
// within a generous limit.
std::optional<RecordedRequest> awaitHealth(const FakeControlPlane& plane, const std::string& text) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    for (const auto& request : plane.requests()) {
      if (request.path == endpoint::kHealthPath && request.body.find(text) != std::string::npos) {
        return request;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Between the companion's reports the daemon posts the agent's health on its own, with how long
// the companion has been silent by the daemon's clock, so that a stopped or frozen companion
// shows on the console.
TEST_F(IpcServerTest, TheHealthIsPostedOnItsOwnWithHowLongTheCompanionHasBeenSilent) {
  std::atomic<int> seconds{1000};
  DaemonTimings timings = quickTimings();
  timings.healthInterval = std::chrono::milliseconds(20);
  timings.clock = [&seconds] {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds.load());
  };
  plane_ = std::make_unique<FakeControlPlane>(answerWith(200, "{}"));
  daemon_ = std::make_unique<Daemon>(socketPath(), plane_->baseURL(), std::move(timings));
  const std::string version(agentVersion());

  const auto neverHeard = awaitHealth(*plane_, R"("companionSilentSeconds":"")");
  ASSERT_TRUE(neverHeard.has_value());
  EXPECT_EQ(neverHeard->body,
            R"({"tap":"","missingPermissions":[],"secureInput":"","companionVersion":"",)"
            R"("companionSilentSeconds":"","daemonVersion":")" +
                version + R"("})");
  EXPECT_EQ(neverHeard->authorization, "Bearer tok");

  EXPECT_THAT(exchange(R"({"op":"health","tap":"disabled","missing":"accessibility",)"
                       R"("secureInput":"off","version":"1.2"})"
                       "\n"),
              Optional(std::string("{}\n")));
  const std::string reported =
      R"({"tap":"disabled","missingPermissions":["accessibility"],"secureInput":"off",)"
      R"("companionVersion":"1.2","companionSilentSeconds":")";
  EXPECT_TRUE(awaitHealth(*plane_, reported + "0\"").has_value()) << "relayed as it comes";
  seconds += 125;
  const auto silent = awaitHealth(*plane_, reported + "125\"");
  ASSERT_TRUE(silent.has_value()) << "posted on the daemon's own, the last report kept";
  EXPECT_EQ(silent->body, reported + R"(125","daemonVersion":")" + version + R"("})");
}

TEST_F(IpcServerTest, UnreachableControlPlaneBlocksAndKeepsMaskedText) {
  plane_ = std::make_unique<FakeControlPlane>();
  daemon_ = std::make_unique<Daemon>(socketPath(), "http://127.0.0.1:9");
  EXPECT_THAT(exchange(R"({"op":"inspect","text":"x"})"
                       "\n"),
              Optional(R"({"action":"block","message":")" + std::string(kFailClosedPrefix) +
                       std::string(message::kReasonUnreachable) + "\"}\n"));
  EXPECT_THAT(exchange(R"({"op":"unmask","mappingToken":"m","text":"[EMAIL]"})"
                       "\n"),
              Optional(std::string(R"({"text":"[EMAIL]"})"
                                   "\n")));
  EXPECT_THAT(exchange(R"({"op":"unmask","mappingToken":"m","text":""})"
                       "\n"),
              Optional(std::string("{}\n")));
  EXPECT_THAT(daemon_->log().waitForLines(std::string(message::kInspectFailed) + "do request: "),
              Not(IsEmpty()));
  EXPECT_EQ(
      daemon_->log().waitForLines(std::string(message::kUnmaskFailed) + "do request: ", 2).size(),
      2u);
}

// A request line of `total` bytes, line feed included.
std::string lineOfLength(std::size_t total) {
  const std::string head = R"({"op":"x","text":")";
  const std::string tail = "\"}\n";
  return head + std::string(total - head.size() - tail.size(), 'a') + tail;
}

TEST_F(IpcServerTest, ALineUpToTheLimitIsServedAndALongerOneEndsTheConnection) {
  start();
  const std::string unknownOp = R"({"error":"unknown op: x"})"
                                "\n";
  EXPECT_THAT(exchange(lineOfLength(kMaxLineBytes)), Optional(unknownOp));
  {
    // A last line without its line feed may use every byte of the limit.
    UnixClient client(socketPath());
    std::string line = lineOfLength(kMaxLineBytes + 1);
    line.pop_back();
    client.send(line);
    client.shutdownWrite();
    EXPECT_THAT(client.readLine(), Optional(unknownOp));
  }

  UnixClient client(socketPath());
  client.send(lineOfLength(kMaxLineBytes + 1));
  EXPECT_EQ(client.readLine(), std::nullopt);
  EXPECT_THAT(daemon_->log().waitForLines(message::kReadError), ElementsAre(HasSubstr("4194304")));

  UnixClient huge(socketPath());
  huge.send(lineOfLength(5 * 1024 * 1024));
  EXPECT_EQ(huge.readLine(), std::nullopt);
  EXPECT_EQ(daemon_->log().waitForLines(message::kReadError, 2).size(), 2u);
}

TEST_F(IpcServerTest, AnIdleClientDoesNotHoldUpOthers) {
  start();
  UnixClient idle(socketPath());
  UnixClient halfLine(socketPath());
  halfLine.send(R"({"op":"ale)");
  EXPECT_THAT(exchange(R"({"op":"alert"})"
                       "\n"),
              Optional(std::string("{}\n")));
  halfLine.send("rt\"}\n");
  EXPECT_THAT(halfLine.readLine(), Optional(std::string("{}\n")));
}

TEST_F(IpcServerTest, AVanishedClientIsLoggedAndServingGoesOn) {
  start([](const RecordedRequest&) {
    return ScriptedAnswer{200, R"({"action":"allow"})", "application/json",
                          std::chrono::milliseconds(100)};
  });
  {
    UnixClient client(socketPath());
    client.send(R"({"op":"alert","app":"a","text":"t"})"
                "\n");
  }
  EXPECT_THAT(daemon_->log().waitForLines(message::kWriteError), Not(IsEmpty()));
  EXPECT_THAT(exchange(R"({"op":"inspect","text":"x"})"
                       "\n"),
              Optional(HasSubstr(R"("action":"allow")")));
}

TEST_F(IpcServerTest, ClientsClosingMidRequestOrMidReplyLeaveServingIntact) {
  plane_ = std::make_unique<FakeControlPlane>();
  daemon_ = std::make_unique<Daemon>(socketPath(), "http://127.0.0.1:9");
  {
    UnixClient client(socketPath());
    client.send(R"({"op":"inspect","te)");
  }
  {
    // An unmask that cannot reach the control plane answers its text: a reply of 3 MiB that
    // nobody reads.
    UnixClient client(socketPath());
    client.send(R"({"op":"unmask","text":")" + std::string(3 * 1024 * 1024, 'x') + "\"}\n");
  }
  EXPECT_THAT(daemon_->log().waitForLines(message::kWriteError), Not(IsEmpty()));
  EXPECT_THAT(exchange(R"({"op":"unmask","text":"still here"})"
                       "\n"),
              Optional(std::string(R"({"text":"still here"})"
                                   "\n")));
}

TEST_F(IpcServerTest, SocketIsPrivateAndItsNewDirectoriesToo) {
  const std::string nested = dir_ / "a/b/agent.sock";
  plane_ = std::make_unique<FakeControlPlane>();
  daemon_ = std::make_unique<Daemon>(nested, plane_->baseURL());
  UnixClient client(nested);
  struct stat status {};
  ASSERT_EQ(::stat(nested.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  for (const auto& directory : {dir_ / "a", dir_ / "a/b"}) {
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u) << directory;
  }
  ASSERT_EQ(::stat(dir_.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u) << "an existing directory keeps its mode";
}

TEST_F(IpcServerTest, AStaleSocketIsReplacedAndShutdownRemovesTheSocket) {
  std::ofstream(socketPath() + ".lock")
      << "";  // the lock file stays; its lock went with its process
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // left behind, as by a daemon that was killed
  }
  start();
  EXPECT_THAT(exchange(R"({"op":"alert"})"
                       "\n"),
              Optional(std::string("{}\n")));
  EXPECT_TRUE(daemon_->stop().ok());
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(IpcServerTest, ASocketThatIsBeingServedIsNotTakenOver) {
  start();
  EXPECT_THAT(exchange("{}\n"), Optional(HasSubstr("unknown op")));
  asio::io_context io;
  auto second = listenUnix(io, socketPath());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(),
            (Error{ErrorKind::system, "another daemon is serving " + socketPath()}));
  EXPECT_THAT(exchange("{}\n"), Optional(HasSubstr("unknown op")));
}

// What a live daemon holds for as long as it runs.
class HeldInstanceLock {
 public:
  explicit HeldInstanceLock(const std::string& socketPath)
      : fd_(::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldInstanceLock() { ::close(fd_); }

 private:
  int fd_;
};

// Descriptors of sockets that the test keeps open to the end.
using OpenSockets = std::vector<OwnedFd>;

OwnedFd boundSocket(const std::string& path) {
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

struct ClaimedPath {
  std::string label;
  std::function<void(const std::string& path, OpenSockets&)> prepare;
};

void PrintTo(const ClaimedPath& c, std::ostream* os) {
  *os << c.label;
}

class AClaimedPath : public ::testing::TestWithParam<ClaimedPath> {};

// The lock decides, whatever connecting to the socket says: on macOS a busy daemon's socket
// refuses connections as a dead one's does.
TEST_P(AClaimedPath, IsLeftToTheDaemonThatHoldsItsLock) {
  TempDir dir;
  const std::string path = dir / "agent.sock";
  const HeldInstanceLock lock(path);
  OpenSockets sockets;
  GetParam().prepare(path, sockets);
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;

  asio::io_context io;
  auto second = listenUnix(io, path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), (Error{ErrorKind::system, "another daemon is serving " + path}));
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after) == 0, existed) << "the path is as it was";
  if (existed) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Claims, AClaimedPath,
    ::testing::Values(ClaimedPath{"busyListenerWithAFullQueue",
                                  [](const std::string& path, OpenSockets& sockets) {
                                    sockets.push_back(boundSocket(path));
                                    ASSERT_EQ(::listen(sockets.back().get(), 0), 0);
                                    sockaddr_un address{};
                                    address.sun_family = AF_UNIX;
                                    std::strcpy(address.sun_path, path.c_str());
                                    for (int attempt = 0; attempt < 64; ++attempt) {
                                      OwnedFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
                                      ::fcntl(client.get(), F_SETFL, O_NONBLOCK);
                                      const int connected = ::connect(
                                          client.get(), reinterpret_cast<sockaddr*>(&address),
                                          sizeof address);
                                      if (connected != 0) {
                                        ASSERT_EQ(errno, EAGAIN)
                                            << "Linux's answer when the queue is full";
                                        return;
                                      }
                                      sockets.push_back(std::move(client));
                                    }
                                    FAIL() << "the queue never filled";
                                  }},
                      ClaimedPath{"socketThatRefusesConnections",
                                  [](const std::string& path, OpenSockets& sockets) {
                                    sockets.push_back(boundSocket(path));  // bound, never listening
                                  }},
                      ClaimedPath{"nothingBoundYet", [](const std::string&, OpenSockets&) {}}),
    [](const auto& info) { return info.param.label; });

TEST_F(IpcServerTest, ShutdownLeavesASocketThatIsNotItsOwn) {
  start();
  EXPECT_THAT(exchange("{}\n"), Optional(HasSubstr("unknown op")));
  ASSERT_EQ(::unlink(socketPath().c_str()), 0);
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath().c_str());
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct stat before {};
  ASSERT_EQ(::stat(socketPath().c_str(), &before), 0);

  EXPECT_TRUE(daemon_->stop().ok());
  struct stat after {};
  ASSERT_EQ(::stat(socketPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ::close(other);
}

TEST_F(IpcServerTest, AnExceptionThatEscapesServingEndsItWithAnError) {
  class ThrowingSink final : public LineSink {
   public:
    void writeLine(std::string_view line) override {
      if (line.find(message::kListening) != std::string_view::npos) {
        throw std::runtime_error("the log is full");
      }
    }
  } sink;
  const Logger throwing(sink);
  Lifetime lifetime;
  asio::io_context io;
  const auto parts = madeParts(io, Config{"http://127.0.0.1:9", "tok", socketPath(), ""}, throwing);
  const auto served = parts->server.ListenAndServe(lifetime);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), (Error{ErrorKind::system, "serve: the log is full"}));
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

struct SetUpFailure {
  std::string label;
  std::function<std::string(const TempDir&)> prepare;  // returns the socket path to use
  std::string error;                                   // a regular expression
};

void PrintTo(const SetUpFailure& c, std::ostream* os) {
  *os << c.label;
}

class SetUpFails : public ::testing::TestWithParam<SetUpFailure> {};

TEST_P(SetUpFails, WithThePlatformsErrorText) {
  TempDir dir;
  const std::string path = GetParam().prepare(dir);
  asio::io_context io;
  auto listener = listenUnix(io, path);
  ASSERT_FALSE(listener.ok());
  EXPECT_THAT(listener.error().text, MatchesRegex(GetParam().error));
  EXPECT_EQ(listener.error().kind, ErrorKind::system);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SetUpFails,
    ::testing::Values(SetUpFailure{"nonEmptyDirectoryAtThePath",
                                   [](const TempDir& dir) {
                                     std::filesystem::create_directories(dir / "agent.sock/inside");
                                     return dir / "agent.sock";
                                   },
                                   "listen unix .*/agent.sock: bind: Address already in use"},
                      SetUpFailure{"regularFileIsLeftAlone",
                                   [](const TempDir& dir) {
                                     std::ofstream(dir / "agent.sock") << "keep me";
                                     return dir / "agent.sock";
                                   },
                                   "listen unix .*/agent.sock: bind: Address already in use"},
                      SetUpFailure{"pathLongerThanASocketAddress",
                                   [](const TempDir& dir) {
                                     return dir / std::string(sizeof(sockaddr_un::sun_path), 's');
                                   },
                                   "listen unix .*: bind: File name too long"},
                      SetUpFailure{"directoryCannotBeCreated",
                                   [](const TempDir& dir) {
                                     std::ofstream(dir / "file") << "";
                                     return dir / "file/sub/agent.sock";
                                   },
                                   "mkdir .*/file: Not a directory"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace ml::agentd
