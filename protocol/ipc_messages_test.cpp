#include "protocol/ipc_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ml {
namespace {

ipcRequest everyMemberSet(std::string op) {
  return ipcRequest{std::move(op),          "a",       "c",      "t",   "m",  "r",
                    "2026-12-18T09:30:00Z", "enabled", "listen", "off", "1.2"};
}

TEST(RequestLine, CarriesTheMembersOfItsOperationEvenEmpty) {
  const std::vector<std::pair<ipcRequest, std::string>> cases{
      {everyMemberSet("inspect"), R"({"op":"inspect","app":"a","conversationId":"c","text":"t"})"},
      {everyMemberSet("alert"), R"({"op":"alert","app":"a","text":"t"})"},
      {everyMemberSet("unmask"), R"({"op":"unmask","text":"t","mappingToken":"m"})"},
      {everyMemberSet("blocked"),
       R"({"op":"blocked","app":"a","reason":"r","time":"2026-12-18T09:30:00Z"})"},
      {ipcRequest{"blocked", "", "", "", "", "", ""},
       R"({"op":"blocked","app":"","reason":"","time":""})"},
      {everyMemberSet("health"),
       R"({"op":"health","tap":"enabled","missing":"listen","secureInput":"off","version":"1.2"})"},
      {ipcRequest{"inspect", "", "", "<a&b>", "", "", ""},
       R"({"op":"inspect","app":"","conversationId":"","text":"<a&b>"})"},
      {everyMemberSet("other"),
       R"({"op":"other","app":"a","conversationId":"c","text":"t","mappingToken":"m",)"
       R"("reason":"r","time":"2026-12-18T09:30:00Z","tap":"enabled","missing":"listen",)"
       R"("secureInput":"off","version":"1.2"})"},
  };
  for (const auto& [request, line] : cases) {
    EXPECT_EQ(ipc::requestLine(request), line + "\n") << request.Op;
  }
}

TEST(ReplyLine, LeavesOutAbsentAndEmptyMembers) {
  ipcResponse reply;
  reply.Action = "block";
  reply.MaskedText = "";
  reply.Message = "m";
  EXPECT_EQ(ipc::replyLine(reply), "{\"action\":\"block\",\"message\":\"m\"}\n");
  EXPECT_EQ(ipc::replyLine(ipcResponse{}), "{}\n");
}

// What each end makes of the same kinds of member: the daemon of a request's "text", the
// companion of a reply's "message"; "refused" when the whole line is, "absent" when the member
// counts as absent.
std::string daemonReads(std::string_view line) {
  const auto request = ipc::readRequest(line);
  return request ? "\"" + request->Text + "\"" : "refused";
}

std::string companionReads(std::string_view line) {
  const auto reply = ipc::readReply(line);
  if (!reply) return "refused";
  return reply->Message ? "\"" + *reply->Message + "\"" : "absent";
}

struct ReadingCase {
  const char* what;
  std::string daemonLine;
  std::string daemonReading;
  std::string companionLine;
  std::string companionReading;
};

TEST(Reading, EachEndByItsOwnRules) {
  const std::vector<ReadingCase> cases{
      {"exact name", R"({"text":"a"})", R"("a")", R"({"message":"a"})", R"("a")"},
      {"name in another case", R"({"TEXT":"a"})", R"("a")", R"({"Message":"a"})", "absent"},
      {"the last member of a name decides", R"({"text":"a","Text":"b"})", R"("b")",
       R"({"message":"a","message":"b"})", R"("b")"},
      {"a later null", R"({"text":"a","text":null})", R"("a")", R"({"message":"a","message":null})",
       "absent"},
      {"a value of another type", R"({"text":5})", "refused", R"({"message":5})", "absent"},
      {"empty is not absent", R"({"text":""})", R"("")", R"({"message":""})", R"("")"},
      {"not an object", "[]", "refused", "[]", "refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daemonReads(c.daemonLine), c.daemonReading) << c.what;
    EXPECT_EQ(companionReads(c.companionLine), c.companionReading) << c.what;
  }
}

TEST(FailClosedPrefix, IsPinned) {
  EXPECT_EQ(kFailClosedPrefix, "Could not verify prompt safety — request blocked: ");
}

}  // namespace
}  // namespace ml
