// The companion program on scenario files, against a scripted daemon on a real socket.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "agent/companion/log_lines.h"
#include "agent/companion/notice_texts.h"
#include "agent/companion/testing/captured_lines.h"
#include "tests/companion/companion_run.h"
#include "tests/support/scripted_daemon.h"
#include "tests/support/temp_dir.h"

namespace ml::companion {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::logged;
using testing::notified;
using testing::runCompanion;

const std::map<std::string, std::string> verdicts{
    {"hello", R"({"action":"allow"})"},
    {"mail ada@example.com", R"({"action":"mask","maskedText":"mail [EMAIL_1]"})"},
    {"key AKIAIOSFODNN7EXAMPLE", R"({"action":"block","message":"credentials found"})"},
};

std::string verdictFor(const std::string& text) {
  const auto found = verdicts.find(text);
  return found != verdicts.end() ? found->second : R"({"error":"unscripted"})";
}

class CompanionProgram : public ::testing::Test {
 protected:
  testing::CompanionRun run(const std::string& acts, std::vector<std::string> arguments = {}) {
    return runCompanion(dir, socketPath, std::string(testing::kClaudeDesk) + acts,
                        std::move(arguments));
  }

  ml::testing::TempDir dir;
  std::string socketPath = dir / "agent.sock";
  ml::testing::ScriptedDaemon daemon{socketPath, verdictFor};
};

const std::string kLiveMode = logged(message::kModeLive);
const std::string kClaudeID = "com.anthropic.claudefordesktop";
const std::string kCredentialsBlocked =
    logged(message::kBlock, "credentials found", message::kBlockTail);
const std::string kFailedClosed = logged(message::kFailClosed);
const std::string kStaleBlock =
    logged(message::kBlockStale, "30", message::kStaleIn, kClaudeID, message::kBlockStaleTail);

TEST_F(CompanionProgram, StartsWithItsBannerAndEndsWithTheScript) {
  const auto result = run("");
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.output.size(), 4u);
  EXPECT_EQ(result.output[0], kLiveMode);
  EXPECT_EQ(result.output[1], logged(message::kSocket, socketPath));
  EXPECT_THAT(result.output[2], ::testing::StartsWith(logged(message::kTargets)));
  EXPECT_EQ(result.output[3], logged(message::kTapActive));
  EXPECT_THAT(daemon.requests(), IsEmpty()) << "nothing is asked of the daemon at start";
}

struct SendCase {
  const char* what;
  std::string acts;
  std::vector<std::string> lines;  // after the banner and the pre-caching line
  std::vector<std::string> transcript;
};

class Sends : public CompanionProgram, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sends, AreJudgedByTheDaemonAndCarriedOut) {
  const auto result = run(GetParam().acts);
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.output.size(), 5u);
  EXPECT_EQ(result.output[4], logged(message::kPreCachedSendButton, kClaudeID));
  EXPECT_EQ(std::vector<std::string>(result.output.begin() + 5, result.output.end()),
            GetParam().lines);
  EXPECT_EQ(result.transcript, GetParam().transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, Sends,
    ::testing::Values(
        SendCase{
            "allow",
            "run\ntype \"hello\"\nkey return\n",
            {logged(message::kInterceptedReturn, "Claude.app: \"hello\""), logged(message::kAllow)},
            {"[desktop] com.anthropic.claudefordesktop received Return",
             "[desktop] com.anthropic.claudefordesktop sent \"hello\""}},
        SendCase{"mask_by_click",
                 "run\ntype \"mail ada@example.com\"\nclick send\n",
                 {logged(message::kInterceptedClick, "Claude.app: \"mail ada@example.com\""),
                  logged(message::kMask)},
                 {notified(noticeText::kMaskedTitle, noticeText::kSensitiveData),
                  "[desktop] com.anthropic.claudefordesktop received Return",
                  "[desktop] com.anthropic.claudefordesktop sent \"mail [EMAIL_1]\""}},
        SendCase{"block",
                 "run\ntype \"key AKIAIOSFODNN7EXAMPLE\"\nkey return\nshow composer\n",
                 {logged(message::kInterceptedReturn, "Claude.app: \"key AKIAIOSFODNN7EXAMPLE\""),
                  kCredentialsBlocked},
                 {notified(noticeText::kNotSentTitle, "credentials found. ", noticeText::kTextKept),
                  "[desktop] composer value \"key AKIAIOSFODNN7EXAMPLE\""}},
        SendCase{"malformed_reply_fails_closed",
                 "run\ntype \"unknown\"\nkey return\n",
                 {logged(message::kInterceptedReturn, "Claude.app: \"unknown\""), kFailedClosed},
                 {notified(noticeText::kNotSentTitle, noticeText::kDaemonUnreachable, " ",
                           noticeText::kTextKept)}},
        SendCase{
            "keypad_enter_allowed_is_replayed_as_enter",
            "run\ntype \"hello\"\nkey 76\n",
            {logged(message::kInterceptedEnter, "Claude.app: \"hello\""), logged(message::kAllow)},
            {"[desktop] com.anthropic.claudefordesktop received Enter",
             "[desktop] com.anthropic.claudefordesktop sent \"hello\""}},
        SendCase{"keypad_enter_blocked_sends_nothing",
                 "run\ntype \"key AKIAIOSFODNN7EXAMPLE\"\nkey 76\nshow composer\n",
                 {logged(message::kInterceptedEnter, "Claude.app: \"key AKIAIOSFODNN7EXAMPLE\""),
                  kCredentialsBlocked},
                 {notified(noticeText::kNotSentTitle, "credentials found. ", noticeText::kTextKept),
                  "[desktop] composer value \"key AKIAIOSFODNN7EXAMPLE\""}},
        SendCase{
            "shift_return_adds_a_line",
            "run\ntype \"hello\"\nkey return shift\nshow composer\n",
            {logged(message::kInterceptedReturn, "Claude.app: \"hello\""), logged(message::kAllow)},
            {"[desktop] com.anthropic.claudefordesktop received Return shift",
             "[desktop] composer value \"hello\\n\""}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(CompanionProgram, TheInspectionCarriesTheAppAndAConversation) {
  run("run\ntype \"hello\"\nkey return\ntype \"hello\"\nkey return\n");
  const auto asked = daemon.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].at("op"), "inspect");
  EXPECT_EQ(asked[0].at("app"), "com.anthropic.claudefordesktop");
  EXPECT_EQ(asked[0].at("text"), "hello");
  EXPECT_EQ(asked[0].at("conversationId").size(), 36u);
  EXPECT_EQ(asked[1].at("conversationId"), asked[0].at("conversationId"));
}

TEST_F(CompanionProgram, EachRunHasConversationsOfItsOwnUnlessTheScenarioGivesASeed) {
  const std::string send = "run\ntype \"hello\"\nkey return\n";
  const auto conversation = [&](const std::string& acts) {
    run(acts);
    return daemon.requests().back().at("conversationId");
  };
  const std::string first = conversation(send);
  EXPECT_NE(conversation(send), first);
  const std::string seeded = conversation("seed 7\n" + send);
  EXPECT_EQ(conversation("seed 7\n" + send), seeded);
  EXPECT_NE(seeded, first);
}

// No button in this window says "send": every background search comes back empty-handed after
// more than a second of pauses, longer than the discovery's period.
TEST_F(CompanionProgram, AScenarioEndsAfterItsLastLineWhateverTheSearchIsDoing) {
  const auto result = runCompanion(dir, socketPath, R"(app editor "com.example.editor"
app claude "com.anthropic.claudefordesktop"
element window AXWindow in claude frame 0 0 1200 800
element composer AXTextArea in window value "draft" frame 300 650 700 80
element submit AXButton in window title "Submit" frame 1010 690 32 32 sends composer
element notes AXTextField in window frame 300 10 400 30
focus composer
front editor
run
front claude
click submit
show composer
)");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.transcript,
              Contains("[desktop] com.anthropic.claudefordesktop sent \"draft\""));
  EXPECT_EQ(result.transcript.back(), "[desktop] composer value \"\"");
}

TEST_F(CompanionProgram, ObserveOnlyLetsEverySendThrough) {
  const auto result =
      run("run\ntype \"key AKIAIOSFODNN7EXAMPLE\"\nkey return\n", {"--observe-only"});
  EXPECT_EQ(result.output[0], logged(message::kModeObserveOnly));
  EXPECT_THAT(result.output, Contains(logged(message::kPassingThrough)));
  EXPECT_THAT(
      result.transcript,
      Contains("[desktop] com.anthropic.claudefordesktop sent \"key AKIAIOSFODNN7EXAMPLE\""));
  EXPECT_THAT(daemon.requests(), IsEmpty());
}

TEST_F(CompanionProgram, AComposerThatStaysUnreadableIsWarnedAboutReportedAndBlocked) {
  const auto result =
      run("focus search\nrun\nwait 31\nfocus composer\nset composer AXRole "
          "\"AXGroup\"\ntype \"hello\"\nkey return\n");
  const std::string alert = std::string(message::kBreakageAlert) + "30" +
                            std::string(message::kStaleIn) + kClaudeID +
                            std::string(message::kBreakageAlertLive);
  EXPECT_THAT(result.output,
              Contains(logged(message::kStaleWarning, kClaudeID, message::kStaleWarningTail)));
  EXPECT_THAT(result.output, Contains(logged(alert)));
  EXPECT_THAT(result.output, Contains(kStaleBlock));
  EXPECT_THAT(daemon.waitForRequests(2),
              ElementsAre(
                  std::map<std::string, std::string>{
                      {"op", "alert"}, {"app", "com.anthropic.claudefordesktop"}, {"text", alert}},
                  std::map<std::string, std::string>{{"op", "blocked"},
                                                     {"app", "com.anthropic.claudefordesktop"},
                                                     {"reason", "composer_unreadable"},
                                                     {"time", "1970-01-01T00:00:31Z"}}))
      << "the breakage is reported once, and the send it held back as well";
  EXPECT_THAT(
      result.transcript,
      ElementsAre(notified(noticeText::kNotSentTitle, noticeText::kComposerUnreadable, "Claude.app",
                           noticeText::kComposerUnreadableTail, " ", noticeText::kTextKept)))
      << "nothing was sent; the user was told";
}

// Claude as the Electron application it is: its tree shows only once the companion asks.
constexpr std::string_view kElectronClaude = R"(app claude "com.anthropic.claudefordesktop" electron
element window AXWindow in claude frame 0 0 1200 800
element composer AXTextArea in window frame 300 650 700 80
element send AXButton in window description "Send message" frame 1010 690 32 32 sends composer
front claude
focus composer
)";

TEST_F(CompanionProgram, AnElectronApplicationsSendsAreInspectedOnceItsTreeIsAskedFor) {
  const auto result = runCompanion(
      dir, socketPath, std::string(kElectronClaude) + "run\ntype \"hello\"\nkey return\n");
  EXPECT_THAT(result.output,
              Contains(logged(message::kInterceptedReturn, "Claude.app: \"hello\"")));
  EXPECT_THAT(result.output, Contains(logged(message::kAllow)));
  EXPECT_THAT(daemon.requests(),
              ElementsAre(Contains(std::pair<const std::string, std::string>("text", "hello"))));
  EXPECT_THAT(result.transcript,
              Contains("[desktop] com.anthropic.claudefordesktop sent \"hello\""));
}

TEST_F(CompanionProgram, AnElectronApplicationThatNeverAnswersTheSwitchKeepsItsComposerHidden) {
  const auto result = runCompanion(
      dir, socketPath,
      std::string(kElectronClaude) +
          "fail-write claude AXManualAccessibility cannot-complete\nrun\ntype \"hello\"\nkey "
          "return\n");
  EXPECT_THAT(result.output,
              Contains(logged(message::kStaleWarning, kClaudeID, message::kStaleWarningTail)));
  EXPECT_THAT(daemon.requests(), IsEmpty())
      << "without the switch the composer is never found, so nothing is inspected";
}

// A missing permission never ends the companion: launchd would start it again at once, with
// its prompts, every few seconds while the user is in System Settings.
TEST_F(CompanionProgram, WithoutAccessibilityItOnboardsOnceWaitsAndStartsItsTapWhenGranted) {
  const auto result =
      run("trusted no\nalert-answer open\nrun\nwait 5\ntrusted yes\nwait 1\ntype \"hello\"\n"
          "key return\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.output.size(), 5u);
  EXPECT_EQ(result.output[3], logged(message::kAccessibilityMissing));
  EXPECT_EQ(result.output[4], logged(message::kTapActive));
  EXPECT_THAT(result.output,
              Contains(logged(message::kInterceptedReturn, "Claude.app: \"hello\"")));
  EXPECT_THAT(result.transcript,
              ElementsAre("[desktop] accessibility prompt requested",
                          "[desktop] alert \"Marrowlinden needs Accessibility access\" answered "
                          "\"Open System Settings\"",
                          "[desktop] opened "
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_"
                          "Accessibility",
                          notified(noticeText::kPermissionTitle, noticeText::kAccessibilityMissing),
                          "[desktop] com.anthropic.claudefordesktop received Return",
                          "[desktop] com.anthropic.claudefordesktop sent \"hello\""));
  EXPECT_EQ(daemon.requests().size(), 1u) << "the send after the grant was inspected";
}

TEST_F(CompanionProgram, WithoutInputMonitoringTheTapIsMadeAndSendsAreStillInspected) {
  const auto result = run("input-monitoring missing\nrun\ntype \"hello\"\nkey return\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.output.size(), 5u);
  EXPECT_EQ(result.output[3], logged(message::kListenMissing));
  EXPECT_EQ(result.output[4], logged("tap made, but these permissions are missing: listen"))
      << "never \"tap active\" while a permission is missing";
  EXPECT_THAT(result.output, Contains(logged(message::kAllow)));
  EXPECT_THAT(result.transcript,
              ElementsAre("[desktop] permission requested listen",
                          notified(noticeText::kPermissionTitle, noticeText::kListenMissing),
                          "[desktop] com.anthropic.claudefordesktop received Return",
                          "[desktop] com.anthropic.claudefordesktop sent \"hello\""));
}

TEST_F(CompanionProgram, ATapThatCannotBeMadeIsWaitedForWithoutExiting) {
  const auto result =
      run("input-monitoring no\nrun\nwait 4\ninput-monitoring yes\nwait 1\ntype \"key "
          "AKIAIOSFODNN7EXAMPLE\"\nkey return\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.output.size(), 6u);
  EXPECT_EQ(result.output[3], logged(message::kListenMissing));
  EXPECT_EQ(result.output[4], logged(message::kTapWaiting));
  EXPECT_EQ(result.output[5], logged(message::kTapActive));
  EXPECT_THAT(result.output, Contains(kCredentialsBlocked));
  EXPECT_THAT(result.transcript, ::testing::Not(Contains(::testing::HasSubstr(" sent "))));
}

TEST_F(CompanionProgram, ARevokedAccessibilityIsToldAndTheTapIsNotReEnabledBlindly) {
  const auto result =
      run("run\ntrusted no\ntype \"hello\"\nkey return\nwait 3\ntrusted yes\nwait 1\n"
          "type \"key AKIAIOSFODNN7EXAMPLE\"\nkey return\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output, Contains(logged(message::kAccessibilityRevoked)));
  EXPECT_THAT(result.output, Contains(kCredentialsBlocked)) << "checked again after the grant";
  EXPECT_THAT(
      result.transcript,
      ElementsAre(
          "[desktop] tap disabled (user)",
          notified(noticeText::kRevokedTitle, noticeText::kAccessibilityRevoked),
          "[desktop] com.anthropic.claudefordesktop received Return",
          "[desktop] com.anthropic.claudefordesktop sent \"hello\"", "[desktop] tap enabled",
          notified(noticeText::kNotSentTitle, "credentials found. ", noticeText::kTextKept)))
      << "one disable, told once; no blind re-enable while the permission is missing";
}

// Secure Event Input hides every key from the tap: the companion cannot check the send, and
// says so.
TEST_F(CompanionProgram, UnderSecureEventInputTheUserIsToldThatSendsCannotBeChecked) {
  const auto result =
      run("run\nsecure-input on\nwait 1\ntype \"hello\"\nkey return\nsecure-input off\nwait 1\n"
          "type \"key AKIAIOSFODNN7EXAMPLE\"\nkey return\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output,
              Contains(logged("Secure Event Input is on while Claude.app is frontmost — no key "
                              "reaches the tap, so its sends cannot be checked")));
  EXPECT_THAT(result.output, Contains(logged(message::kSecureInputOff)));
  EXPECT_THAT(result.output, Contains(kCredentialsBlocked)) << "checked again once it is off";
  EXPECT_THAT(result.transcript,
              ElementsAre(notified(noticeText::kSecureInputTitle,
                                   "Secure keyboard entry is on (a password field, a terminal or a "
                                   "password manager holds it), so messages you send from "
                                   "Claude.app with the keyboard cannot be checked until it is "
                                   "off."),
                          "[desktop] com.anthropic.claudefordesktop received Return",
                          "[desktop] com.anthropic.claudefordesktop sent \"hello\"",
                          notified(noticeText::kNotSentTitle, "credentials found. ",
                                   noticeText::kTextKept)));
}

TEST_F(CompanionProgram, AScenarioIsRequiredAndRefusedWithItsLineWhenWrong) {
  const auto none = runCompanion(dir, socketPath, std::nullopt);
  EXPECT_EQ(none.status, 2);
  EXPECT_THAT(
      none.transcript,
      ElementsAre("companion: no desktop to watch: set ML_SIM_SCENARIO to a scenario file"));
  const auto bad = run("run\nkey enter\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.output, IsEmpty()) << "refused before anything runs";
  EXPECT_THAT(bad.transcript, ElementsAre("companion: scenario " + (dir / "run.scenario") +
                                          ":9: bad key code \"enter\""));
}

TEST_F(CompanionProgram, OneScenarioGivesOneRunEveryTime) {
  const std::string busy =
      "focus search\nrun\nwait 12.5\nfocus composer\nwait 3\nremove send\nfocus search\n"
      "wait 35\ntype \"hello\"\nkey return\nclick 1026 706\nfocus composer\nwait 2\n";
  const auto first = run(busy);
  ASSERT_EQ(first.status, 0);
  ASSERT_GT(first.output.size(), 8u);
  for (int again = 0; again < 25; ++again) {
    const auto next = run(busy);
    ASSERT_EQ(next.output, first.output) << "run " << again;
    ASSERT_EQ(next.transcript, first.transcript) << "run " << again;
  }
}

// The example scenarios tell the product's story; each must still tell it.
struct ExampleCase {
  const char* file;
  std::vector<std::string> arguments;
  bool daemonListening;
  std::string expected;  // a line of standard output or of the transcript
};

class Examples : public ::testing::TestWithParam<ExampleCase> {};

std::string exampleVerdict(const std::string& text) {
  static const std::map<std::string, std::string> verdicts{
      {"What is the capital of Portugal?", R"({"action":"allow"})"},
      {"Summarise this thread for me", R"({"action":"allow"})"},
      {"first message", R"({"action":"allow"})"},
      {"Please email ada@example.com the receipt for card 4111 1111 1111 1111",
       R"({"action":"mask","maskedText":"Please email [EMAIL_1] the receipt for card [CARD_1]"})"},
      {"deploy with AKIAIOSFODNN7EXAMPLE and wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       R"({"action":"block","message":"credentials found"})"},
  };
  const auto found = verdicts.find(text);
  return found != verdicts.end() ? found->second : R"({"error":"unscripted"})";
}

TEST_P(Examples, TellTheirStory) {
  ml::testing::TempDir dir;
  const std::string socketPath = dir / "agent.sock";
  std::optional<ml::testing::ScriptedDaemon> daemon;
  if (GetParam().daemonListening) daemon.emplace(socketPath, exampleVerdict);
  std::ifstream file(std::string(ML_EXAMPLES_DIR) + "/" + GetParam().file);
  std::stringstream scenario;
  scenario << file.rdbuf();
  ASSERT_FALSE(scenario.str().empty()) << GetParam().file;
  const auto result = runCompanion(dir, socketPath, scenario.str(), GetParam().arguments);
  EXPECT_EQ(result.status, 0);
  auto everything = result.output;
  everything.insert(everything.end(), result.transcript.begin(), result.transcript.end());
  EXPECT_THAT(everything, Contains(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Examples,
    ::testing::Values(
        ExampleCase{"allowed-send.scenario",
                    {},
                    true,
                    "[desktop] com.anthropic.claudefordesktop sent \"What is the capital of "
                    "Portugal?\""},
        ExampleCase{"masked-send.scenario",
                    {},
                    true,
                    "[desktop] com.anthropic.claudefordesktop sent \"Please email [EMAIL_1] the "
                    "receipt for card [CARD_1]\""},
        ExampleCase{"blocked-send.scenario", {}, true, kCredentialsBlocked},
        ExampleCase{"send-button-click.scenario",
                    {},
                    true,
                    "[desktop] com.anthropic.claudefordesktop sent \"Summarise this thread for "
                    "me\""},
        ExampleCase{"daemon-down.scenario", {}, false, kFailedClosed},
        ExampleCase{"selector-breakage.scenario", {}, true, kStaleBlock},
        ExampleCase{"observe-only.scenario",
                    {"--observe-only"},
                    true,
                    logged(message::kWouldBlockStale, "30", message::kStaleIn, kClaudeID,
                           message::kWouldBlockStaleTail)},
        ExampleCase{"onboarding.scenario",
                    {},
                    true,
                    "[desktop] opened "
                    "x-apple.systempreferences:com.apple.preference.security?Privacy_"
                    "Accessibility"}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace ml::companion
