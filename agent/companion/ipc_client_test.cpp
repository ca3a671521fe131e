#include "agent/companion/ipc_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent/companion/log_lines.h"
#include "agent/companion/testing/captured_lines.h"
#include "tests/support/temp_dir.h"

namespace ml::companion {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::logged;

constexpr std::string_view kClaude = "com.anthropic.claudefordesktop";
const std::string kConnectFailed = logged(message::kInspectConnectFailed);
const std::string kAlertConnectFailed = logged(message::kAlertConnectFailed);

using ml::testing::TempDir;

// A verdict, or the kind of the error that stood in its place: what the send decision may tell
// apart (the error's text is for no one but a reader of this test).
using Outcome = std::variant<InspectResult, ErrorKind>;

Outcome outcomeOf(const Result<InspectResult>& result) {
  if (result) return *result;
  return result.error().kind;
}

// The client sends one line and then waits, so reading whole chunks cannot overrun the line.
std::string readLine(int fd) {
  std::string line;
  std::vector<char> chunk(1 << 16);
  while (line.empty() || line.back() != '\n') {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    line.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return line;
}

void readToEnd(int fd) {
  char chunk[4096];
  while (::read(fd, chunk, sizeof chunk) > 0) {
  }
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A daemon stand-in on a real Unix socket: it accepts one connection and plays its script on
// it, then closes it.
class Peer {
 public:
  Peer(const std::string& path, std::function<void(int connection)> script)
      : listener_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
    thread_ = std::thread([this, script = std::move(script)] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      script(connection);
      ::close(connection);
    });
  }
  ~Peer() {
    join();
    ::close(listener_);
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int listener_;
  std::thread thread_;
};

class IpcClientTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return dir.path() + "/agent.sock"; }
  IpcClient client(std::chrono::microseconds limit = 2s) {
    return IpcClient(socketPath(), log, limit);
  }

  TempDir dir;
  testing::CapturedLines log;
};

TEST_F(IpcClientTest, InspectSendsOneCompactLineAndReturnsTheVerdict) {
  std::string request;
  Peer peer(socketPath(), [&](int c) {
    request = readLine(c);
    sendAll(c, R"({"action":"mask","maskedText":"mail [EMAIL]","mappingToken":"t1",)"
               R"("message":"pii"})"
               "\n");
  });
  const auto verdict = outcomeOf(client().ipcInspect(kClaude, "C0FFEE", "mail <a@b.c> & \"x\"\n"));
  peer.join();
  EXPECT_EQ(request,
            R"({"op":"inspect","app":"com.anthropic.claudefordesktop","conversationId":"C0FFEE",)"
            R"("text":"mail <a@b.c> & \"x\"\n"})"
            "\n");
  EXPECT_EQ(verdict, Outcome(InspectResult{"mask", "mail [EMAIL]", "pii"}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(IpcClientTest, EmptyArgumentsAreStillSent) {
  std::string request;
  Peer peer(socketPath(), [&](int c) {
    request = readLine(c);
    sendAll(c, "{\"action\":\"allow\"}\n");
  });
  EXPECT_EQ(outcomeOf(client().ipcInspect("", "", "")), Outcome(InspectResult{"allow", {}, {}}));
  peer.join();
  EXPECT_EQ(request, "{\"op\":\"inspect\",\"app\":\"\",\"conversationId\":\"\",\"text\":\"\"}\n");
}

struct ReplyCase {
  const char* what;
  std::vector<std::string> pieces;  // sent one after another, then the peer closes
  Outcome verdict;
};

class Replies : public IpcClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AreJoinedAndReadByExactKeys) {
  Peer peer(socketPath(), [&](int c) {
    readLine(c);
    for (const auto& piece : GetParam().pieces) {
      sendAll(c, piece);
      std::this_thread::sleep_for(5ms);  // lets each piece arrive on its own
    }
  });
  EXPECT_EQ(outcomeOf(client().ipcInspect(kClaude, "C", "text")), GetParam().verdict);
  EXPECT_THAT(log.lines(), IsEmpty());
}

constexpr ErrorKind kMalformed = ErrorKind::malformed;

const std::string kLongMask(20000, 'm');

INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    ::testing::Values(
        ReplyCase{"in_pieces",
                  {"{\"act", "ion\":\"block\",\"mess", "age\":\"secret\"}", "\n"},
                  InspectResult{"block", {}, "secret"}},
        ReplyCase{"longer_than_one_read",
                  {"{\"action\":\"mask\",\"maskedText\":\"" + kLongMask + "\"}\n"},
                  InspectResult{"mask", kLongMask, {}}},
        ReplyCase{
            "no_line_feed_then_close", {"{\"action\":\"allow\"}"}, InspectResult{"allow", {}, {}}},
        ReplyCase{"error_only", {"{\"error\":\"unknown op: \"}\n"}, kMalformed},
        ReplyCase{"masked_text_a_number",
                  {"{\"action\":\"mask\",\"maskedText\":5}\n"},
                  InspectResult{"mask", {}, {}}},
        ReplyCase{"message_null",
                  {"{\"action\":\"block\",\"message\":null}\n"},
                  InspectResult{"block", {}, {}}},
        ReplyCase{"empty_action_kept", {"{\"action\":\"\"}\n"}, InspectResult{"", {}, {}}},
        ReplyCase{"action_a_number", {"{\"action\":1}\n"}, kMalformed},
        ReplyCase{"key_in_other_case", {"{\"Action\":\"allow\"}\n"}, kMalformed},
        ReplyCase{"empty_object", {"{}\n"}, kMalformed},
        ReplyCase{"array", {"[\"allow\"]\n"}, kMalformed},
        ReplyCase{"two_objects", {"{\"action\":\"allow\"}{}\n"}, kMalformed},
        ReplyCase{"not_json", {"allow\n"}, kMalformed},
        ReplyCase{"garbage", {std::string("\x00\xFF\x7F{\n", 5)}, kMalformed},
        ReplyCase{"nothing_then_close", {}, ErrorKind::unreachable}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(IpcClientTest, SilenceEndsAtTheReceiveTimeLimit) {
  Peer peer(socketPath(), [](int c) {
    readLine(c);
    readToEnd(c);  // until the client gives up and closes
  });
  EXPECT_EQ(outcomeOf(client(100ms).ipcInspect(kClaude, "C", "text")), Outcome(ErrorKind::timeout));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(IpcClientTest, NothingListeningPrintsEachFunctionsConnectFailure) {
  EXPECT_EQ(outcomeOf(client().ipcInspect(kClaude, "C", "text")), Outcome(ErrorKind::unreachable));
  EXPECT_EQ(client().ipcBlocked(kClaude, "no_verdict", "2026-03-01T09:30:00Z").error().kind,
            ErrorKind::unreachable);
  client().ipcAlert(kClaude, "breakage");
  EXPECT_THAT(log.lines(), ElementsAre(kConnectFailed, kAlertConnectFailed));
}

TEST_F(IpcClientTest, APathLongerThan103BytesIsNotTriedAndPrintsNothing) {
  const std::string prefix = dir.path() + "/";
  const std::string at103 = prefix + std::string(103 - prefix.size(), 'a');
  // 103 characters but 104 bytes: the limit counts bytes.
  const std::string at104 = prefix + std::string(102 - prefix.size(), 'b') + "\xC3\xA9";
  ASSERT_EQ(at103.size(), 103u);
  ASSERT_EQ(at104.size(), 104u);

  IpcClient tooLong(at104, log);
  EXPECT_EQ(outcomeOf(tooLong.ipcInspect(kClaude, "C", "text")), Outcome(ErrorKind::unreachable));
  tooLong.ipcAlert(kClaude, "breakage");
  EXPECT_THAT(log.lines(), IsEmpty());

  Peer peer(at103, [](int c) {
    readLine(c);
    sendAll(c, "{\"action\":\"allow\"}\n");
  });
  EXPECT_EQ(outcomeOf(IpcClient(at103, log).ipcInspect(kClaude, "C", "text")),
            Outcome(InspectResult{"allow", {}, {}}));
}

TEST_F(IpcClientTest, AlertSendsOneLineAndClosesWithoutWaitingForTheReply) {
  std::string request;
  Peer peer(socketPath(), [&](int c) {
    request = readLine(c);
    readToEnd(c);  // returns only once the client has closed: it did not wait for a reply
  });
  client().ipcAlert(kClaude, "Composer unreadable for over 30s in " + std::string(kClaude));
  peer.join();
  EXPECT_EQ(request, R"({"op":"alert","app":"com.anthropic.claudefordesktop",)"
                     R"("text":"Composer unreadable for over 30s in )"
                     R"(com.anthropic.claudefordesktop"})"
                     "\n");
  EXPECT_THAT(log.lines(), IsEmpty());
}

const std::string kHugeText(8 << 20, 'x');

TEST_F(IpcClientTest, APeerThatClosesWhileTheRequestIsWrittenDoesNotEndTheProcess) {
  const auto readOneByteAndClose = [](int c) {
    char first;
    ::read(c, &first, 1);  // the client is writing now, and blocks once the buffer is full
  };
  {
    Peer peer(socketPath(), readOneByteAndClose);
    EXPECT_EQ(outcomeOf(client().ipcInspect(kClaude, "C", kHugeText)),
              Outcome(ErrorKind::unreachable));
  }
  const std::string alertPath = dir.path() + "/alert.sock";
  Peer peer(alertPath, readOneByteAndClose);
  IpcClient(alertPath, log).ipcAlert(kClaude, kHugeText);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A blocked write that a signal interrupts returns what it had written so far; the client
// must carry on from there.
TEST_F(IpcClientTest, AnInterruptedLongWriteIsContinuedToTheEnd) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the interrupted send returns short
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::promise<pthread_t> callerThread;
  std::string request;
  Peer peer(socketPath(), [&](int c) {
    const pthread_t caller = callerThread.get_future().get();
    // Wait until the client's send is stuck on a full socket buffer, then interrupt it a few
    // times while draining a little.
    int pending = -1;
    for (int stable = 0; stable < 3;) {
      std::this_thread::sleep_for(10ms);
      int now = 0;
      ::ioctl(c, FIONREAD, &now);
      stable = (now > 0 && now == pending) ? stable + 1 : 0;
      pending = now;
    }
    for (int i = 0; i < 3; ++i) {
      ::pthread_kill(caller, SIGUSR1);
      std::this_thread::sleep_for(5ms);
      char some[1024];
      const ssize_t n = ::read(c, some, sizeof some);
      if (n > 0) request.append(some, static_cast<std::size_t>(n));
    }
    request += readLine(c);
    sendAll(c, "{\"action\":\"allow\"}\n");
  });
  Outcome verdict = ErrorKind::unreachable;
  std::thread caller([&] {
    callerThread.set_value(::pthread_self());
    verdict = outcomeOf(client().ipcInspect(kClaude, "C", kHugeText));
  });
  caller.join();
  peer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  const std::string expected =
      R"({"op":"inspect","app":"com.anthropic.claudefordesktop","conversationId":"C","text":")" +
      kHugeText + "\"}\n";
  EXPECT_EQ(request.size(), expected.size());
  EXPECT_TRUE(request == expected);
  EXPECT_EQ(verdict, Outcome(InspectResult{"allow", {}, {}}));
}

}  // namespace
}  // namespace ml::companion
