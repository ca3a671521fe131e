#include "bench/support/requests.h"

#include <stdexcept>

#include "protocol/ipc_messages.h"
#include "tests/support/unix_client.h"

namespace ml::bench {

std::string proseText(std::size_t bytes) {
  constexpr std::string_view kSentence =
      "Please summarise the quarterly figures for the northern region and draft a reply. ";
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text.append(kSentence.substr(0, bytes - text.size()));
  return text;
}

std::string inspectLine(std::string_view text) {
  return ipc::requestLine(ipcRequest{.Op = std::string(ipcOp::kInspect),
                                     .App = "com.anthropic.claudefordesktop",
                                     .ConversationID = "bench-conversation",
                                     .Text = std::string(text),
                                     .MappingToken = ""});
}

std::string_view withoutLineFeed(std::string_view line) {
  return line.substr(0, line.size() - 1);
}

std::string exchangeOnNewConnection(const std::string& socketPath, std::string_view line) {
  testing::UnixClient client(socketPath);
  if (!client.send(line)) throw std::runtime_error("cannot write to " + socketPath);
  auto reply = client.readLine();
  if (!reply) throw std::runtime_error("no reply from " + socketPath);
  return std::move(*reply);
}

void requireAllowReply(std::string_view reply) {
  if (reply != kAllowReplyLine) {
    throw std::runtime_error("unexpected reply from the daemon: " + std::string(reply));
  }
}

}  // namespace ml::bench
