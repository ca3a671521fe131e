// The companion's daemon client, and the companion on the simulated desktop, against the daemon
// program itself, which relays to a control plane scripted in this process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/companion/ipc_client.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/testing/captured_lines.h"
#include "agent/companion/testing/send_scene.h"
#include "common/json.h"
#include "protocol/ipc_messages.h"
#include "tests/support/daemon_process.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/temp_dir.h"

namespace ml::companion {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::logged;

constexpr std::string_view kCodex = "com.openai.codex";
constexpr std::string_view kToken = "agent-token-1";
constexpr std::string_view kBlockedBecause = kFailClosedPrefix;

using ml::testing::DaemonProcess;
using ml::testing::FakeControlPlane;
using ml::testing::membersOf;
using ml::testing::RecordedRequest;
using ml::testing::ScriptedAnswer;
using ml::testing::TempDir;

// Inspections are answered by their prompt.
const std::map<std::string, std::pair<int, std::string>> answers{
    {"fine", {200, R"({"action":"allow"})"}},
    {"mail a@b.c <now> & then",
     {200, R"({"action":"mask","maskedPrompt":"mail [EMAIL] <now> & then","mappingToken":"m-1",)"
           R"("riskLevel":"high","entities":["EMAIL"],"message":"contains an e-mail address"})"}},
    {"the launch codes", {200, R"({"action":"block","message":"secret material"})"}},
    {"server trouble", {500, R"({"error":"boom"})"}},
    {"garbled", {200, "not json"}},
};

ScriptedAnswer answerByPrompt(const RecordedRequest& request) {
  if (request.path != "/endpoint/inspect") return ScriptedAnswer{200, "{}"};
  const auto& [status, body] = answers.at(membersOf(request)["prompt"]);
  return ScriptedAnswer{status, body};
}

class CompanionAndDaemon : public ::testing::Test {
 protected:
  IpcClient client() { return IpcClient(daemon.socketPath(), log); }

  TempDir dir;
  std::unique_ptr<FakeControlPlane> plane = std::make_unique<FakeControlPlane>(answerByPrompt);
  DaemonProcess daemon{dir, plane->baseURL(), std::string(kToken)};
  testing::CapturedLines log;
};

TEST_F(CompanionAndDaemon, AnInspectionReachesTheControlPlaneAsTheCompanionAskedIt) {
  const auto verdict = client().ipcInspect(kCodex, "5A1B2C3D-0000-4000-8000-000000000001", "fine");
  ASSERT_TRUE(verdict.ok()) << verdict.error().text;
  EXPECT_EQ(*verdict, (InspectResult{"allow", {}, {}}));
  const auto received = plane->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/endpoint/inspect");
  EXPECT_EQ(received[0].authorization, "Bearer " + std::string(kToken));
  EXPECT_EQ(membersOf(received[0]), (std::map<std::string, std::string>{
                                        {"prompt", "fine"},
                                        {"provider", std::string(kCodex)},
                                        {"conversationId", "5A1B2C3D-0000-4000-8000-000000000001"},
                                        {"channel", "uihook"}}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CompanionAndDaemon, EveryVerdictComesBackAndEveryFailureAsABlock) {
  struct Case {
    std::string text;
    InspectResult verdict;
  };
  const std::vector<Case> cases{
      {"mail a@b.c <now> & then",
       {"mask", "mail [EMAIL] <now> & then", "contains an e-mail address"}},
      {"the launch codes", {"block", {}, "secret material"}},
      {"server trouble",
       {"block", {}, std::string(kBlockedBecause) + "control plane returned 500"}},
      {"garbled", {"block", {}, std::string(kBlockedBecause) + "malformed control plane response"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto verdict = client().ipcInspect(kCodex, "C", c.text);
    ASSERT_TRUE(verdict.ok()) << verdict.error().text;
    EXPECT_EQ(*verdict, c.verdict);
  }

  plane.reset();
  const auto verdict = client().ipcInspect(kCodex, "C", "fine");
  ASSERT_TRUE(verdict.ok()) << verdict.error().text;
  EXPECT_EQ(
      *verdict,
      (InspectResult{"block", {}, std::string(kBlockedBecause) + "control plane unreachable"}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CompanionAndDaemon, AnAlertReachesTheDashboard) {
  client().ipcAlert(kCodex, "Composer unreadable for over 30s in com.openai.codex");
  // The companion does not wait for the relay, so neither can this test.
  const auto received = plane->awaitRequests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/endpoint/alert");
  EXPECT_EQ(membersOf(received[0]),
            (std::map<std::string, std::string>{
                {"app", std::string(kCodex)},
                {"message", "Composer unreadable for over 30s in com.openai.codex"}}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CompanionAndDaemon, OnceTheDaemonHasStoppedTheCompanionFailsClosed) {
  EXPECT_EQ(daemon.stop(), 0);
  const auto verdict = client().ipcInspect(kCodex, "C", "fine");
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error().kind, ErrorKind::unreachable);
  EXPECT_THAT(log.lines(), ElementsAre(logged(message::kInspectConnectFailed)));
}

TEST_F(CompanionAndDaemon, OnTheDesktopAMaskedSendGoesOutMaskedAndAFailureStaysSuppressed) {
  sim::Desktop desk;
  const auto codexApp = desk.ui.addApplication({std::string(kCodex), 700});
  const auto composer = codexApp.root().add("composer", "AXTextArea");
  codexApp.focus(composer);
  desk.ui.bringToFront(codexApp);
  const IpcClient daemonClient(daemon.socketPath(), log);
  Settings settings;
  settings.SOCKET_PATH = daemon.socketPath();
  const auto companion = testing::installCompanion(desk, daemonClient, log, settings);

  // The main thread serves what the companion posted before the user's next keystroke.
  for (const std::string_view text : {"mail a@b.c <now> & then", "server trouble"}) {
    desk.input.type(text);
    desk.input.key(RETURN_KEYCODE);
    desk.loop.settle();
  }

  EXPECT_THAT(desk.applications.sent(),
              ElementsAre(sim::SentMessage{std::string(kCodex), "mail [EMAIL] <now> & then"}));
  EXPECT_EQ(composer.text("AXValue"), "server trouble");
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          logged(message::kInterceptedReturn, "ChatGPT.app (Codex): \"mail a@b.c <now> & then\""),
          logged(message::kMask),
          logged(message::kInterceptedReturn, "ChatGPT.app (Codex): \"server trouble\""),
          logged(message::kBlock, kBlockedBecause, "control plane returned 500",
                 message::kBlockTail)));
  const auto asked = plane->requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(membersOf(asked[0])["conversationId"], membersOf(asked[1])["conversationId"]);
}

}  // namespace
}  // namespace ml::companion
