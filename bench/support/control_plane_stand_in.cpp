#include "bench/support/control_plane_stand_in.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <vector>

namespace ml::bench {
namespace {

using asio::ip::tcp;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kDiscardChunk = 256 * 1024;

std::string answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(ControlPlaneStandIn::kVerdict.size()) + "\r\n\r\n" +
         std::string(ControlPlaneStandIn::kVerdict);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Both clients send a Content-Length with every POST; nothing here is chunked.
std::size_t contentLength(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    if (startsWithIgnoringCase(line, kName))
      return std::stoull(std::string(line.substr(kName.size())));
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return 0;
}

asio::awaitable<void> serve(tcp::socket socket, ControlPlaneStandIn::Counts& counts) {
  static const std::string kAnswer = answer();
  // Counted when the peer has closed its end, whichever way serving ends.
  struct CountClose {
    ControlPlaneStandIn::Counts& counts;
    ~CountClose() { ++counts.closed; }
  } countClose{counts};
  socket.set_option(tcp::no_delay(true));
  std::string buffered;
  std::vector<char> discard;
  for (;;) {
    auto [error, headEnd] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffered),
                                                            "\r\n\r\n", kNoThrow);
    if (error) co_return;
    const std::size_t bodyBytes = contentLength(std::string_view(buffered).substr(0, headEnd));
    const std::size_t bodyBuffered = std::min(buffered.size() - headEnd, bodyBytes);
    buffered.erase(0, headEnd + bodyBuffered);
    for (std::size_t remaining = bodyBytes - bodyBuffered; remaining > 0;) {
      discard.resize(std::min(remaining, kDiscardChunk));
      auto [readError, read] = co_await socket.async_read_some(asio::buffer(discard), kNoThrow);
      if (readError) co_return;
      remaining -= read;
    }
    auto [writeError, written] =
        co_await asio::async_write(socket, asio::buffer(kAnswer), kNoThrow);
    if (writeError) co_return;
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, ControlPlaneStandIn::Counts& counts) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error) co_return;
    ++counts.accepted;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), counts), asio::detached);
  }
}

}  // namespace

ControlPlaneStandIn::ControlPlaneStandIn()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  asio::co_spawn(io_, acceptLoop(acceptor_, counts_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ControlPlaneStandIn::~ControlPlaneStandIn() {
  io_.stop();
  thread_.join();
}

std::string ControlPlaneStandIn::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

}  // namespace ml::bench
