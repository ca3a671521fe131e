// The whole agent end to end: the companion program on a scenario, the daemon program, and a
// control plane scripted in this process, on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "agent/companion/log_lines.h"
#include "agent/companion/notice_texts.h"
#include "agent/companion/testing/captured_lines.h"
#include "common/json.h"
#include "protocol/ipc_messages.h"
#include "tests/companion/companion_run.h"
#include "tests/support/daemon_process.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/temp_dir.h"

namespace ml::companion {
namespace {

using namespace std::chrono_literals;
using ml::testing::DaemonProcess;
using ml::testing::FakeControlPlane;
using ml::testing::membersOf;
using ml::testing::RecordedRequest;
using ml::testing::ScriptedAnswer;
using ml::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::logged;
using testing::notified;
using testing::runCompanion;

ScriptedAnswer answerByPrompt(const RecordedRequest& request) {
  static const std::map<std::string, std::string> verdicts{
      {"fine", R"({"action":"allow"})"},
      {"mail ada@example.com or 4111 1111 1111 1111",
       R"({"action":"mask","maskedPrompt":"mail [EMAIL_1] or [CARD_1]","mappingToken":"m-1"})"},
      {"key AKIAIOSFODNN7EXAMPLE", R"({"action":"block","message":"cloud access key found"})"},
  };
  if (request.path != "/endpoint/inspect") return ScriptedAnswer{200, "{}"};
  return ScriptedAnswer{200, verdicts.at(membersOf(request)["prompt"])};
}

class WholeAgent : public ::testing::Test {
 protected:
  testing::CompanionRun run(const std::string& acts) {
    return runCompanion(companionDir, daemon.socketPath(),
                        std::string(testing::kClaudeDesk) + acts);
  }

  TempDir daemonDir;
  TempDir companionDir;
  std::unique_ptr<FakeControlPlane> plane = std::make_unique<FakeControlPlane>(answerByPrompt);
  DaemonProcess daemon{daemonDir, plane->baseURL(), "agent-token-1"};
};

TEST_F(WholeAgent, AllowedMaskedAndBlockedSends) {
  const auto result =
      run("run\ntype \"fine\"\nkey return\n"
          "type \"mail ada@example.com or 4111 1111 1111 1111\"\nclick send\n"
          "type \"key AKIAIOSFODNN7EXAMPLE\"\nkey return\nshow composer\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.transcript,
              ElementsAre("[desktop] com.anthropic.claudefordesktop received Return",
                          "[desktop] com.anthropic.claudefordesktop sent \"fine\"",
                          notified(noticeText::kMaskedTitle, noticeText::kSensitiveData),
                          "[desktop] com.anthropic.claudefordesktop received Return",
                          "[desktop] com.anthropic.claudefordesktop sent \"mail [EMAIL_1] or "
                          "[CARD_1]\"",
                          notified(noticeText::kNotSentTitle, "cloud access key found. ",
                                   noticeText::kTextKept),
                          "[desktop] composer value \"key AKIAIOSFODNN7EXAMPLE\""));
  EXPECT_THAT(result.output,
              Contains(logged(message::kBlock, "cloud access key found", message::kBlockTail)));
  const auto asked = plane->requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(membersOf(asked[1])["provider"], "com.anthropic.claudefordesktop");
  EXPECT_EQ(membersOf(asked[1])["channel"], "uihook");
  EXPECT_EQ(asked[1].authorization, "Bearer agent-token-1");
}

TEST_F(WholeAgent, WithTheControlPlaneDownTheSendStaysSuppressed) {
  plane.reset();
  const auto result = run("run\ntype \"fine\"\nkey return\nshow composer\n");
  EXPECT_THAT(result.output, Contains(logged(message::kBlock, kFailClosedPrefix,
                                             "control plane unreachable", message::kBlockTail)));
  EXPECT_THAT(result.transcript,
              ElementsAre(notified(noticeText::kNotSentTitle, noticeText::kPolicyUnreachable,
                                   "control plane unreachable", noticeText::kPolicyUnreachableTail,
                                   " ", noticeText::kTextKept),
                          "[desktop] composer value \"fine\""));
}

TEST_F(WholeAgent, SelectorBreakageReachesTheControlPlane) {
  const auto result = run("focus search\nrun\nwait 31\n");
  EXPECT_EQ(result.status, 0);
  // The companion does not wait for the relay, so neither can this test.
  const auto received = plane->awaitRequests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/endpoint/alert");
  EXPECT_EQ(membersOf(received[0]),
            (std::map<std::string, std::string>{
                {"app", "com.anthropic.claudefordesktop"},
                {"message", std::string(message::kBreakageAlert) + "30" +
                                std::string(message::kStaleIn) + "com.anthropic.claudefordesktop" +
                                std::string(message::kBreakageAlertLive)}}));
}

TEST_F(WholeAgent, ASendTheCompanionBlockedItselfReachesTheControlPlane) {
  const auto result =
      run("focus search\nrun\nwait 31\nfocus composer\nset composer AXRole \"AXGroup\"\n"
          "type \"hello\"\nkey return\n");
  EXPECT_EQ(result.status, 0);
  // The alert and the blocked send travel on requests of their own, in either order.
  auto received = plane->awaitRequests(2);
  ASSERT_EQ(received.size(), 2u);
  if (received[0].path == "/endpoint/blocked") std::swap(received[0], received[1]);
  EXPECT_EQ(received[0].path, "/endpoint/alert");
  EXPECT_EQ(received[1].path, "/endpoint/blocked");
  EXPECT_EQ(membersOf(received[1]),
            (std::map<std::string, std::string>{{"app", "com.anthropic.claudefordesktop"},
                                                {"reason", "composer_unreadable"},
                                                {"time", "1970-01-01T00:00:31Z"}}));
}

}  // namespace
}  // namespace ml::companion
