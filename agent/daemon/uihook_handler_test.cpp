#include "agent/daemon/uihook_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "agent/common/json.h"
#include "agent/common/log.h"
#include "agent/daemon/control_plane_client.h"
#include "agent/daemon/ipc_server.h"
#include "agent/daemon/testing/in_process_control_plane.h"
#include "tests/support/run_awaitable.h"

namespace ml::agentd {
namespace {

using ml::testing::runToCompletion;
using ::testing::ElementsAreArray;
using testing::InProcessControlPlane;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Call = InProcessControlPlane::Call;

// One request line, answered as the server answers it, by a handler whose control plane answers
// as the case scripts it.
struct HandlerCase {
  std::string label;
  std::function<void(InProcessControlPlane&)> script;
  std::string line;
  std::vector<Call> calls;  // what reaches the control plane
  std::string reply;        // without its line feed
  std::string logged;       // the one line logged, without its time stamp; empty for none
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
  *os << c.label;
}

// The masked text, its token and the message go back to the companion; the risk level and the
// kinds found stay with the control plane.
InspectResponse maskVerdict() {
  InspectResponse verdict;
  verdict.Action = "mask";
  verdict.MaskedPrompt = "mail [EMAIL_1]";
  verdict.MappingToken = "map-7";
  verdict.RiskLevel = "medium";
  verdict.Entities = {"EMAIL"};
  verdict.Message = "1 value masked";
  return verdict;
}

InspectResponse verdictOf(std::string action, std::string message = {}) {
  InspectResponse verdict;
  verdict.Action = std::move(action);
  verdict.Message = std::move(message);
  return verdict;
}

const std::string kInspectLine =
    R"({"op":"inspect","app":"com.openai.chat","conversationId":"c-1","text":"mail a@b.example"})";
const Call kInspectCall{
    endpoint::kInspectPath,
    R"({"prompt":"mail a@b.example","provider":"com.openai.chat","conversationId":"c-1","channel":"uihook"})"};
const std::string kAlertLine = R"({"op":"alert","app":"com.openai.chat","text":"composer lost"})";
const Call kAlertCall{endpoint::kAlertPath,
                      R"({"app":"com.openai.chat","message":"composer lost"})"};
const std::string kUnmaskLine = R"({"op":"unmask","mappingToken":"map-7","text":"to [EMAIL_1]"})";
const Call kUnmaskCall{endpoint::kUnmaskPath, R"({"mappingToken":"map-7","text":"to [EMAIL_1]"})"};
const std::string kBlockedLine =
    R"({"op":"blocked","app":"com.openai.chat","reason":"no_verdict","time":"2026-03-01T09:30:00Z"})";
const Call kBlockedCall{
    endpoint::kBlockedPath,
    R"({"app":"com.openai.chat","reason":"no_verdict","time":"2026-03-01T09:30:00Z"})"};

const Error kUnreachable{"do request: Post \"http://cp.example/endpoint/inspect\": timed out"};

class UIHookHandlerTest : public ::testing::Test {
 protected:
  // The reply to the line, without its line feed.
  std::string answer(const std::string& line) {
    // The padding the line reader leaves after every line it hands out.
    std::string padded = line + std::string(json::kReadPadding, '\0');
    const ipcResponse response = runToCompletion(
        io_, answerLine(handler_, lifetime_, std::string_view(padded).substr(0, line.size())));
    std::string reply = ipc::replyLine(response);
    reply.pop_back();
    return reply;
  }

  Lifetime lifetime_;  // outlives the coroutines that the event loop destroys
  asio::io_context io_;
  InProcessControlPlane controlPlane_;
  // The messages logged, each line's time stamp ("YYYY/MM/DD HH:MM:SS ") removed.
  class Messages final : public LineSink {
   public:
    void writeLine(std::string_view line) override { lines.emplace_back(line.substr(20)); }
    std::vector<std::string> lines;
  } logged_;
  const Logger logger_{logged_};
  const UIHookHandler handler_{controlPlane_, logger_};
};

class Decisions : public UIHookHandlerTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(Decisions, RepliesRelaysAndLogsAsTheControlPlaneAnswers) {
  const HandlerCase& c = GetParam();
  if (c.script) c.script(controlPlane_);
  EXPECT_EQ(answer(c.line), c.reply);
  EXPECT_THAT(controlPlane_.calls(), ElementsAreArray(c.calls));
  if (c.logged.empty()) {
    EXPECT_THAT(logged_.lines, IsEmpty());
  } else {
    EXPECT_THAT(logged_.lines, ElementsAreArray({c.logged}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handler, Decisions,
    ::testing::Values(
        HandlerCase{"allow",
                    [](auto& plane) {
                      plane.inspectAnswer = {verdictOf("allow"), std::nullopt};
                    },
                    kInspectLine,
                    {kInspectCall},
                    R"({"action":"allow"})",
                    ""},
        HandlerCase{
            "maskSendsBackTheMaskedTextItsTokenAndMessageOnly",
            [](auto& plane) {
              plane.inspectAnswer = {maskVerdict(), std::nullopt};
            },
            kInspectLine,
            {kInspectCall},
            R"({"action":"mask","maskedText":"mail [EMAIL_1]","mappingToken":"map-7","message":"1 value masked"})",
            ""},
        HandlerCase{
            "blockByPolicy",
            [](auto& plane) {
              plane.inspectAnswer = {verdictOf("block", "Prompt blocked: API key"), std::nullopt};
            },
            kInspectLine,
            {kInspectCall},
            R"({"action":"block","message":"Prompt blocked: API key"})",
            ""},
        HandlerCase{
            "aFailedInspectionFailsClosedAndIsLogged",
            [](auto& plane) {
              plane.inspectAnswer = {failClosedInspect("control plane unreachable"), kUnreachable};
            },
            kInspectLine,
            {kInspectCall},
            R"({"action":"block","message":")" + std::string(kFailClosedPrefix) +
                "control plane unreachable\"}",
            "[uihook] inspect failed, failing closed: " + kUnreachable.message},
        HandlerCase{"alertRelayed", nullptr, kAlertLine, {kAlertCall}, "{}", ""},
        HandlerCase{"anUndeliveredAlertIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.alertError = Error{"control plane status 503"}; },
                    kAlertLine,
                    {kAlertCall},
                    "{}",
                    "[uihook] alert failed to reach control plane: control plane status 503"},
        HandlerCase{"blockedSendRelayed", nullptr, kBlockedLine, {kBlockedCall}, "{}", ""},
        HandlerCase{"anUndeliveredBlockedSendIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.blockedError = Error{"control plane status 400"}; },
                    kBlockedLine,
                    {kBlockedCall},
                    "{}",
                    "[uihook] blocked-send report failed to reach control plane: control plane "
                    "status 400"},
        HandlerCase{"unmaskRestores",
                    [](auto& plane) {
                      plane.unmaskAnswer = {UnmaskResponse{"to a@b.example"}, std::nullopt};
                    },
                    kUnmaskLine,
                    {kUnmaskCall},
                    R"({"text":"to a@b.example"})",
                    ""},
        HandlerCase{"aFailedUnmaskAnswersWhatTheControlPlaneKept",
                    [](auto& plane) {
                      plane.unmaskAnswer = {UnmaskResponse{"to [EMAIL_1]"}, kUnreachable};
                    },
                    kUnmaskLine,
                    {kUnmaskCall},
                    R"({"text":"to [EMAIL_1]"})",
                    "[uihook] unmask failed, returning masked text as-is: " + kUnreachable.message},
        HandlerCase{"unknownOpNeverReachesTheControlPlane",
                    nullptr,
                    R"({"op":"launch","text":"x"})",
                    {},
                    R"({"error":"unknown op: launch"})",
                    ""},
        HandlerCase{"anOpIsMatchedExactly",
                    nullptr,
                    R"({"op":"INSPECT","text":"x"})",
                    {},
                    R"({"error":"unknown op: INSPECT"})",
                    ""}),
    [](const auto& info) { return info.param.label; });

// A line that is not a request is answered with the decoder's reason and reaches nothing.
TEST_F(UIHookHandlerTest, MalformedLinesGetTheInvalidJSONErrorAlone) {
  for (const std::string line :
       {"", "not json", R"({"op":"inspect")", R"({"op":"inspect","text":5})", "{} {}"}) {
    SCOPED_TRACE(line);
    EXPECT_THAT(answer(line), StartsWith(R"({"error":"invalid JSON: )"));
  }
  EXPECT_THAT(controlPlane_.calls(), IsEmpty());
  EXPECT_THAT(logged_.lines, IsEmpty());
}

}  // namespace
}  // namespace ml::agentd
