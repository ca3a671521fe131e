// The daemon's request path without the listener: the input is what a client writes on a
// connection. The server's own connection loop serves it on one end of a socket pair, with a real
// handler, and each reply is checked as the client reads it on the other end.
// The control plane's base URL cannot be parsed, so every operation answers at once and no
// request leaves the process.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/daemon/control_plane_client.h"
#include "agent/daemon/daemon_parts.h"
#include "agent/daemon/ipc_server.h"
#include "agent/daemon/lifetime.h"
#include "agent/daemon/log_lines.h"
#include "agent/daemon/relayed_ops.h"
#include "agent/daemon/uihook_handler.h"
#include "common/json.h"
#include "common/log.h"
#include "fuzz/fuzz_check.h"
#include "protocol/ipc_messages.h"
#include "tests/support/run_awaitable.h"

namespace ml::fuzz {
namespace {

using asio::local::stream_protocol;
using json::Framing;

// Far below the server's limit, so that inputs of a few kilobytes reach the over-long-line path.
constexpr std::size_t kMaxLineBytes = 256;

struct Exchange {
  std::string line;
  std::optional<ipcRequest> request;  // nothing when the line is not a request
  std::string reply;
};

// The lines a connection carries by the reader's contract: ended by a line feed, with a carriage
// return before it dropped, the last one also without a line feed. `tooLong` is set and reading
// stops at the first line whose bytes, line feed included, exceed the limit.
std::vector<std::string> expectedLines(std::string_view input, bool& tooLong) {
  std::vector<std::string> lines;
  tooLong = false;
  while (!input.empty()) {
    const std::size_t newline = input.find('\n');
    const std::size_t length = newline == std::string_view::npos ? input.size() : newline + 1;
    if (length > kMaxLineBytes) {
      tooLong = true;
      break;
    }
    std::string_view line = input.substr(0, newline == std::string_view::npos ? length : newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    input.remove_prefix(length);
  }
  return lines;
}

// Writes the input and ends the stream, as a client that has said all it had to say. The server
// may stop early on an over-long line; the write then fails, which is expected.
asio::awaitable<void> writeAll(stream_protocol::socket& socket, std::string bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes),
                             asio::experimental::as_tuple(asio::use_awaitable));
  std::error_code ignored;
  socket.shutdown(stream_protocol::socket::shutdown_send, ignored);
}

// Everything the server writes, until it ends the connection.
asio::awaitable<std::string> readAll(stream_protocol::socket& socket) {
  std::string replies;
  // The stream ends at the server's end of the connection, or at a reset, which ends it too.
  co_await asio::async_read(socket, asio::dynamic_buffer(replies),
                            asio::experimental::as_tuple(asio::use_awaitable));
  co_return replies;
}

Exchange exchangeOf(std::string line, std::string reply) {
  Exchange exchange{std::move(line), std::nullopt, std::move(reply)};
  if (auto request = ipc::readRequest(exchange.line)) {
    exchange.request = std::move(*request);
  }
  return exchange;
}

// Cuts the stream of replies after each line feed.
std::vector<std::string> replyLines(std::string_view replies) {
  std::vector<std::string> lines;
  while (!replies.empty()) {
    const std::size_t newline = replies.find('\n');
    const std::size_t length = newline == std::string_view::npos ? replies.size() : newline + 1;
    lines.emplace_back(replies.substr(0, length));
    replies.remove_prefix(length);
  }
  return lines;
}

// The members a reply may carry, as the reply record's layout names them.
std::set<std::string, std::less<>> replyKeys() {
  std::set<std::string, std::less<>> keys;
  for (const auto& field : json::Layout<ipcResponse>::fields) keys.emplace(field.key);
  return keys;
}

using Members = std::vector<json::TextMember>;

bool holdsExactly(const Members& members,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> expected) {
  if (members.size() != expected.size()) return false;
  for (const auto& [key, text] : expected) {
    bool found = false;
    for (const auto& member : members) found = found || (member.key == key && member.text == text);
    if (!found) return false;
  }
  return true;
}

void checkReply(const Exchange& exchange) {
  const std::string& reply = exchange.reply;
  require(reply.ends_with('\n'), "a reply ends with a line feed");
  require(staysOnOneLine(std::string_view(reply).substr(0, reply.size() - 1)),
          "a reply is exactly one line");

  const auto parsed = json::parseTextMembers(reply, Framing::single);
  require(parsed.ok(), "a reply parses as a JSON object");
  static const auto allowed = replyKeys();
  std::set<std::string, std::less<>> seen;
  for (const auto& member : *parsed) {
    require(allowed.contains(member.key), "a reply carries only reply members");
    require(seen.insert(member.key).second, "a reply names each member once");
    require(member.text && !member.text->empty(), "reply members are non-empty texts");
  }
  const auto read = ipc::readReply(reply);
  require(read.ok() && ipc::replyLine(*read) == reply,
          "a reply reads back, by the companion's rules, as the line that was written");

  if (!exchange.request) {
    require(parsed->size() == 1 && (*parsed)[0].key == "error" &&
                (*parsed)[0].text->starts_with("invalid JSON: "),
            "a line that is not a request gets the invalid-JSON error alone");
    return;
  }
  const ipcRequest& request = *exchange.request;
  if (request.Op == "inspect") {
    const auto verdict = agentd::failClosedInspect(agentd::message::kReasonInternalError);
    require(holdsExactly(*parsed, {{"action", verdict.Action}, {"message", verdict.Message}}),
            "an inspection that cannot be sent is blocked as an internal error");
  } else if (agentd::relayedOp(request.Op) != nullptr) {
    require(reply == "{}\n", "an op the daemon relays is answered with an empty object");
  } else if (request.Op == "unmask") {
    if (request.Text.empty()) {
      require(parsed->empty(), "an unmask of no text is answered with an empty object");
    } else {
      require(holdsExactly(*parsed, {{"text", request.Text}}),
              "an unmask that cannot be sent gives the text back unchanged");
    }
  } else {
    require(holdsExactly(*parsed, {{"error", "unknown op: " + request.Op}}),
            "an unknown op gets the unknown-op error alone");
  }
}

// Keeps whether the last connection ended on a failed read.
class ReadFailures final : public LineSink {
 public:
  void writeLine(std::string_view line) override {
    seen = seen || line.find(agentd::message::kReadError) != std::string_view::npos;
  }
  bool seen = false;
};

std::unique_ptr<agentd::DaemonParts> partsOf(asio::io_context& io, const Logger& logger) {
  auto parts = agentd::DaemonParts::create(
      io, agentd::Config{"http://[::1", "fuzz-token", "/nonexistent", ""}, logger);
  require(parts.ok(), "the daemon's parts are made");
  return std::move(*parts);
}

// The socket path is never listened on.
struct Agent {
  asio::io_context io;
  ReadFailures readFailures;
  Logger logger{readFailures};
  std::unique_ptr<agentd::DaemonParts> parts = partsOf(io, logger);
};

asio::awaitable<std::string> converse(Agent& agent, agentd::Lifetime& lifetime, std::string input) {
  stream_protocol::socket clientEnd(agent.io);
  stream_protocol::socket serverEnd(agent.io);
  asio::local::connect_pair(clientEnd, serverEnd);
  asio::co_spawn(agent.io,
                 agentd::serveConnection(agent.parts->handler, lifetime, agent.logger,
                                         std::move(serverEnd), kMaxLineBytes),
                 asio::detached);
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (writeAll(clientEnd, std::move(input)) && readAll(clientEnd));
}

}  // namespace
}  // namespace ml::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ml::fuzz;
  static Agent agent;
  const std::string input(reinterpret_cast<const char*>(data), size);

  agent.readFailures.seen = false;
  ml::agentd::Lifetime lifetime;
  const std::string replies =
      ml::testing::runToCompletion(agent.io, converse(agent, lifetime, input));

  bool tooLong = false;
  const auto lines = expectedLines(input, tooLong);
  const auto replied = replyLines(replies);
  require(agent.readFailures.seen == tooLong, "only a line over the limit ends reading early");
  require(replied.size() == lines.size(), "every line is answered, and nothing else");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    checkReply(exchangeOf(lines[i], replied[i]));
  }
  return 0;
}
