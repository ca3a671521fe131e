#include "agent/companion/scenario/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace ml::companion::scenario {
namespace {

Result<Scenario> read(const std::string& text) {
  std::istringstream in(text);
  return parse(in);
}

Scenario good(const std::string& text) {
  auto result = read(text);
  if (!result) {
    ADD_FAILURE() << "line " << result.error().text;
    return {};
  }
  return std::move(result).value();
}

constexpr std::string_view kDesktop = R"(# a kDesktop
app claude "com.anthropic.claudefordesktop" pid 501
app tool none
element win AXWindow in claude frame 0 0 800 600
element composer AXTextArea in win value "caf\u00e9 \"x\"" title "T" description "D" domid "c"
element send AXButton in win frame 700.5 550 32 32 sends composer   # trailing comment
set composer AXValue none
set win AXTitle 12.5
set win AXFocusedUIElement element composer
fail composer AXValue cannot-complete times 2
fail-write composer AXValue silent
fail-write win AXValue no-value
heal composer AXValue
front claude
focus composer
trusted no
input-monitoring blind
post-events no
seed 2026
alert-answer open
)";

TEST(Scenario, ReadsTheSetUpLanguage) {
  const auto scenario = good(std::string(kDesktop));
  ASSERT_EQ(scenario.commands.size(), 20u) << "nineteen commands and the implied run";
  const auto& composer = std::get<ElementDecl>(scenario.commands[3].action);
  EXPECT_EQ(scenario.commands[3].line, 5);
  EXPECT_EQ(composer.value, "caf\u00e9 \"x\"");
  EXPECT_EQ(composer.parent, "win");
  EXPECT_EQ(composer.domIdentifier, "c");
  const auto& send = std::get<ElementDecl>(scenario.commands[4].action);
  EXPECT_EQ(send.frame, (platform::Rect{{700.5, 550}, {32, 32}}));
  EXPECT_EQ(send.sends, "composer");
  EXPECT_TRUE(std::holds_alternative<NoneValue>(std::get<Set>(scenario.commands[5].action).value));
  EXPECT_EQ(std::get<double>(std::get<Set>(scenario.commands[6].action).value), 12.5);
  EXPECT_EQ(std::get<ElementRef>(std::get<Set>(scenario.commands[7].action).value).id, "composer");
  EXPECT_EQ(std::get<Fail>(scenario.commands[8].action).times, 2);
  EXPECT_EQ(std::get<FailWrite>(scenario.commands[9].action).code, std::nullopt);
  EXPECT_EQ(std::get<FailWrite>(scenario.commands[10].action).code, platform::AXError::noValue);
  EXPECT_EQ(std::get<AppDecl>(scenario.commands[0].action).pid, 501);
  EXPECT_EQ(std::get<AppDecl>(scenario.commands[1].action).pid, 1000) << "assigned";
  EXPECT_EQ(std::get<AppDecl>(scenario.commands[1].action).bundleID, std::nullopt);
  EXPECT_EQ(std::get<InputMonitoring>(scenario.commands[15].action).listening,
            sim::Input::Listening::blind);
  EXPECT_FALSE(std::get<PostEvents>(scenario.commands[16].action).yes);
  EXPECT_EQ(std::get<Seed>(scenario.commands[17].action).value, 2026u);
  EXPECT_TRUE(std::holds_alternative<scenario::Run>(scenario.commands.back().action));
}

TEST(Scenario, ReadsTheActingLanguageAfterRun) {
  const auto scenario = good(std::string(kDesktop) + R"(run
type "hi\n"
key return shift option
key 0 command control
click send
click 10 20.5
wait 0.25
disable-tap timeout
disable-tap user
show composer
)");
  ASSERT_EQ(scenario.commands.size(), 29u);
  EXPECT_EQ(std::get<Type>(scenario.commands[20].action).text, "hi\n");
  const auto& shiftReturn = std::get<Key>(scenario.commands[21].action);
  EXPECT_EQ(shiftReturn.keycode, 36);
  EXPECT_EQ(shiftReturn.flags, platform::eventFlag::kShift | platform::eventFlag::kOption);
  EXPECT_EQ(std::get<Key>(scenario.commands[22].action).flags,
            platform::eventFlag::kCommand | platform::eventFlag::kControl);
  EXPECT_EQ(std::get<Click>(scenario.commands[23].action).element, "send");
  EXPECT_EQ(std::get<Click>(scenario.commands[24].action).point, (platform::Point{10, 20.5}));
  EXPECT_EQ(std::get<Wait>(scenario.commands[25].action).duration.count(), 0.25);
  EXPECT_TRUE(std::get<DisableTap>(scenario.commands[26].action).timeout);
  EXPECT_FALSE(std::get<DisableTap>(scenario.commands[27].action).timeout);
}

TEST(Scenario, ReadsWhatAMacDoesThatASimulatorWouldForgive) {
  const auto scenario = good(
      "app a \"com.x\" pid 7 electron\napp b none electron\napp c none\n"
      "fail-write a AXManualAccessibility cannot-complete\ninput-monitoring missing\n"
      "secure-input on\nrun\nsecure-input off\n");
  EXPECT_TRUE(std::get<AppDecl>(scenario.commands[0].action).electron);
  EXPECT_EQ(std::get<AppDecl>(scenario.commands[0].action).pid, 7);
  EXPECT_TRUE(std::get<AppDecl>(scenario.commands[1].action).electron);
  EXPECT_FALSE(std::get<AppDecl>(scenario.commands[2].action).electron);
  EXPECT_EQ(std::get<FailWrite>(scenario.commands[3].action).id, "a")
      << "an application stands for its application element";
  EXPECT_EQ(std::get<InputMonitoring>(scenario.commands[4].action).listening,
            sim::Input::Listening::missing);
  EXPECT_TRUE(std::get<SecureInput>(scenario.commands[5].action).on);
  EXPECT_FALSE(std::get<SecureInput>(scenario.commands[7].action).on) << "also after run";
}

TEST(Scenario, AutomaticPidsStepAroundDeclaredOnes) {
  const auto scenario = good("app a none\napp b none pid 1000\napp c none\n");
  EXPECT_EQ(std::get<AppDecl>(scenario.commands[0].action).pid, 1001);
  EXPECT_EQ(std::get<AppDecl>(scenario.commands[2].action).pid, 1002);
}

struct BadCase {
  const char* what;
  std::string text;
  int line;
  std::string error;
};

class Refused : public ::testing::TestWithParam<BadCase> {};

TEST_P(Refused, NamesTheLineAndWhatIsWrong) {
  const auto result = read(GetParam().text);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (Error{ErrorKind::malformed,
                                   std::to_string(GetParam().line) + ": " + GetParam().error}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        BadCase{"unknown_command", "\n\nfly away\n", 3, "unknown command \"fly\""},
        BadCase{"acting_before_run", "type \"x\"\n", 1, "type comes after run"},
        BadCase{"second_run", "run\nrun\n", 2, "a second run"},
        BadCase{"unknown_element", "app a none\nfocus nope\n", 2, "unknown element \"nope\""},
        BadCase{"unknown_parent", "element e AXGroup in nowhere\n", 1,
                "unknown parent \"nowhere\""},
        BadCase{"declared_twice", "app a none\napp a none\n", 2, "\"a\" is already declared"},
        BadCase{"pid_taken", "app a none pid 5\napp b none pid 5\n", 2, "pid 5 is taken"},
        BadCase{"electron_before_pid", "app a none electron pid 5\n", 1, "unexpected \"pid\""},
        BadCase{"bad_id", "app a.b none\n", 1, "bad name \"a.b\""},
        BadCase{"unterminated_text", "app a \"com.x\n", 1, "unterminated text"},
        BadCase{"bad_escape", "app a \"\\q\"\n", 1, "bad text \"\\q\""},
        BadCase{"bundle_not_quoted", "app a com.x\n", 1,
                "expected the bundle identifier in double quotes"},
        BadCase{"bad_number", "app a none\nelement e AXGroup in a frame 1 2 x 4\n", 2,
                "bad width \"x\""},
        BadCase{"missing_word", "trusted\n", 1, "missing yes or no"},
        BadCase{"not_yes_or_no", "trusted maybe\n", 1, "expected yes or no, found \"maybe\""},
        BadCase{"unknown_code", "app a none\nelement e X in a\nfail e AXRole broken\n", 3,
                "unknown error code \"broken\""},
        BadCase{"zero_times", "app a none\nelement e X in a\nfail e AXRole failure times 0\n", 3,
                "times must be at least 1"},
        BadCase{"unknown_modifier", "run\nkey return hyper\n", 2, "unknown modifier \"hyper\""},
        BadCase{"secure_input_neither", "secure-input maybe\n", 1, "expected on or off"},
        BadCase{"negative_wait", "run\nwait -1\n", 2, "time does not run backwards"},
        BadCase{"trailing_word", "front none extra\n", 1, "unexpected \"extra\""},
        BadCase{"click_without_frame", "app a none\nelement e X in a\nrun\nclick e\n", 4,
                "element \"e\" has no frame to click"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ml::companion::scenario
