#include "protocol/ipc_messages.h"

namespace ml::ipc {
namespace {

using namespace ipcKey;

constexpr std::array kInspectMembers{kOp, kApp, kConversationID, kText};
constexpr std::array kAlertMembers{kOp, kApp, kText};
constexpr std::array kUnmaskMembers{kOp, kMappingToken, kText};
constexpr std::array kBlockedMembers{kOp, kApp, kReason, kTime};
constexpr std::array kHealthMembers{kOp, kTap, kMissing, kSecureInput, kVersion};
constexpr std::array kEveryMember{kOp,           kApp,         kConversationID, kText,
                                  kMappingToken, kReason,      kTime,           kTap,
                                  kMissing,      kSecureInput, kVersion};

std::string withLineFeed(std::string line) {
  line.push_back('\n');
  return line;
}

}  // namespace

std::span<const std::string_view> membersOf(std::string_view op) {
  if (op == ipcOp::kInspect) return kInspectMembers;
  if (op == ipcOp::kAlert) return kAlertMembers;
  if (op == ipcOp::kUnmask) return kUnmaskMembers;
  if (op == ipcOp::kBlocked) return kBlockedMembers;
  if (op == ipcOp::kHealth) return kHealthMembers;
  return kEveryMember;
}

std::string requestLine(const ipcRequest& request) {
  return withLineFeed(json::encodeOnly(request, json::Escaping::plain, membersOf(request.Op)));
}

std::string replyLine(const ipcResponse& response) {
  return withLineFeed(json::encode(response, json::Escaping::plain));
}

Result<ipcRequest> readRequest(std::string_view line, json::Padding padding) {
  return json::decode<ipcRequest>(line, json::Framing::single, padding, kDaemonReading);
}

Result<ipcResponse> readReply(std::string_view line) {
  return json::decode<ipcResponse>(line, json::Framing::single, json::Padding::none,
                                   kCompanionReading);
}

}  // namespace ml::ipc
