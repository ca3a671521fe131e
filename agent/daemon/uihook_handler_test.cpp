#include "agent/daemon/uihook_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "agent/daemon/control_plane_client.h"
#include "agent/daemon/ipc_server.h"
#include "agent/daemon/log_lines.h"
#include "agent/daemon/testing/in_process_control_plane.h"
#include "common/json.h"
#include "common/log.h"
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

const std::string kHealthLine =
    R"({"op":"health","tap":"enabled","missing":"listen,post","secureInput":"on","version":"1.2"})";
const Call kHealthCall{
    endpoint::kHealthPath,
    R"({"tap":"enabled","missingPermissions":["listen","post"],"secureInput":"on",)"
    R"("companionVersion":"1.2","companionSilentSeconds":"0","daemonVersion":"9.9"})"};

// A failure of each kind, as the client words it.
const Error kUnreachable{
    ErrorKind::unreachable,
    "do request: Post \"http://cp.example/endpoint/inspect\": Failed to connect"};
const Error kTimedOut{ErrorKind::timeout,
                      "do request: Post \"http://cp.example/endpoint/inspect\": timed out"};
const Error kCancelled{ErrorKind::cancelled,
                       "do request: Post \"http://cp.example/endpoint/inspect\": context canceled"};
const Error kStatus{ErrorKind::status, "control plane status 503"};
const Error kMalformed{ErrorKind::malformed, "decode response: not an object"};
const Error kSystem{ErrorKind::system, "build request: parse \"x\": invalid URL (CURLUcode 3)"};

// The reply to an inspection that failed for `reason`.
std::string failedClosed(std::string_view reason) {
  return R"({"action":"block","message":")" + std::string(kFailClosedPrefix) + std::string(reason) +
         "\"}";
}

std::string logged(std::string_view text, const Error& error) {
  return std::string(text) + error.text;
}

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
  HealthMonitor health_{[] { return std::chrono::steady_clock::time_point{}; }, "9.9"};
  const UIHookHandler handler_{controlPlane_, health_, logger_};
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
                    [](auto& plane) { plane.inspectAnswer = verdictOf("allow"); },
                    kInspectLine,
                    {kInspectCall},
                    R"({"action":"allow"})",
                    ""},
        HandlerCase{
            "maskSendsBackTheMaskedTextItsTokenAndMessageOnly",
            [](auto& plane) { plane.inspectAnswer = maskVerdict(); },
            kInspectLine,
            {kInspectCall},
            R"({"action":"mask","maskedText":"mail [EMAIL_1]","mappingToken":"map-7","message":"1 value masked"})",
            ""},
        HandlerCase{"blockByPolicy",
                    [](auto& plane) {
                      plane.inspectAnswer = verdictOf("block", "Prompt blocked: API key");
                    },
                    kInspectLine,
                    {kInspectCall},
                    R"({"action":"block","message":"Prompt blocked: API key"})",
                    ""},
        HandlerCase{"anUnreachableControlPlaneFailsClosedAndIsLogged",
                    [](auto& plane) { plane.inspectAnswer = kUnreachable; },
                    kInspectLine,
                    {kInspectCall},
                    failedClosed(message::kReasonUnreachable),
                    logged(message::kInspectFailed, kUnreachable)},
        HandlerCase{"aLateAnswerFailsClosedAsUnreachable",
                    [](auto& plane) { plane.inspectAnswer = kTimedOut; },
                    kInspectLine,
                    {kInspectCall},
                    failedClosed(message::kReasonUnreachable),
                    logged(message::kInspectFailed, kTimedOut)},
        HandlerCase{"aCancelledInspectionFailsClosedAsUnreachable",
                    [](auto& plane) { plane.inspectAnswer = kCancelled; },
                    kInspectLine,
                    {kInspectCall},
                    failedClosed(message::kReasonUnreachable),
                    logged(message::kInspectFailed, kCancelled)},
        HandlerCase{"aFailureStatusFailsClosedWithTheStatus",
                    [](auto& plane) { plane.inspectAnswer = kStatus; },
                    kInspectLine,
                    {kInspectCall},
                    failedClosed(std::string(message::kReasonStatus) + "503"),
                    logged(message::kInspectFailed, kStatus)},
        HandlerCase{"aMalformedAnswerFailsClosed",
                    [](auto& plane) { plane.inspectAnswer = kMalformed; },
                    kInspectLine,
                    {kInspectCall},
                    failedClosed(message::kReasonMalformed),
                    logged(message::kInspectFailed, kMalformed)},
        HandlerCase{"aRequestThatCannotBeMadeFailsClosedAsAnInternalError",
                    [](auto& plane) { plane.inspectAnswer = kSystem; },
                    kInspectLine,
                    {kInspectCall},
                    failedClosed(message::kReasonInternalError),
                    logged(message::kInspectFailed, kSystem)},
        HandlerCase{"alertRelayed", nullptr, kAlertLine, {kAlertCall}, "{}", ""},
        HandlerCase{
            "htmlCharactersAreEscapedTowardTheControlPlane",
            nullptr,
            R"({"op":"alert","app":"a&b","text":"<lost>"})",
            {Call{endpoint::kAlertPath, R"({"app":"a\u0026b","message":"\u003clost\u003e"})"}},
            "{}",
            ""},
        HandlerCase{"anUndeliveredAlertIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.postAnswer = kStatus; },
                    kAlertLine,
                    {kAlertCall},
                    "{}",
                    logged(message::kAlertFailed, kStatus)},
        HandlerCase{"anAlertThatCannotBeSentIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.postAnswer = kUnreachable; },
                    kAlertLine,
                    {kAlertCall},
                    "{}",
                    logged(message::kAlertFailed, kUnreachable)},
        HandlerCase{"blockedSendRelayed", nullptr, kBlockedLine, {kBlockedCall}, "{}", ""},
        HandlerCase{"anUndeliveredBlockedSendIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.postAnswer = kStatus; },
                    kBlockedLine,
                    {kBlockedCall},
                    "{}",
                    logged(message::kBlockedFailed, kStatus)},
        HandlerCase{"aBlockedSendThatCannotBeSentIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.postAnswer = kCancelled; },
                    kBlockedLine,
                    {kBlockedCall},
                    "{}",
                    logged(message::kBlockedFailed, kCancelled)},
        HandlerCase{
            "healthRelayedWithTheDaemonsView", nullptr, kHealthLine, {kHealthCall}, "{}", ""},
        HandlerCase{"anUndeliveredHealthReportIsAnsweredAsADeliveredOne",
                    [](auto& plane) { plane.postAnswer = kUnreachable; },
                    kHealthLine,
                    {kHealthCall},
                    "{}",
                    logged(message::kHealthFailed, kUnreachable)},
        HandlerCase{"unmaskRestores",
                    [](auto& plane) { plane.unmaskAnswer = UnmaskResponse{"to a@b.example"}; },
                    kUnmaskLine,
                    {kUnmaskCall},
                    R"({"text":"to a@b.example"})",
                    ""},
        HandlerCase{"aFailedUnmaskAnswersTheMaskedText",
                    [](auto& plane) { plane.unmaskAnswer = kTimedOut; },
                    kUnmaskLine,
                    {kUnmaskCall},
                    R"({"text":"to [EMAIL_1]"})",
                    logged(message::kUnmaskFailed, kTimedOut)},
        HandlerCase{"aMalformedUnmaskAnswerAnswersTheMaskedText",
                    [](auto& plane) { plane.unmaskAnswer = kMalformed; },
                    kUnmaskLine,
                    {kUnmaskCall},
                    R"({"text":"to [EMAIL_1]"})",
                    logged(message::kUnmaskFailed, kMalformed)},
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
