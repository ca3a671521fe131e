#include "bench/support/line_peer.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace ml::bench {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<void> answerLines(Socket socket, const std::string& replyLine) {
  std::string buffered;
  for (;;) {
    auto [error, lineEnd] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffered), '\n', kNoThrow);
    if (error) co_return;
    buffered.erase(0, lineEnd);
    auto [writeError, written] =
        co_await asio::async_write(socket, asio::buffer(replyLine), kNoThrow);
    if (writeError) co_return;
  }
}

asio::awaitable<void> acceptLoop(Acceptor& acceptor, const std::string& replyLine) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), answerLines(std::move(socket), replyLine),
                   asio::detached);
  }
}

}  // namespace

LinePeer::LinePeer(std::string socketPath, std::string replyLine)
    : socketPath_(std::move(socketPath)),
      replyLine_(std::move(replyLine)),
      acceptor_(io_, asio::local::stream_protocol::endpoint(socketPath_)) {
  asio::co_spawn(io_, acceptLoop(acceptor_, replyLine_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

LinePeer::~LinePeer() {
  io_.stop();
  thread_.join();
}

}  // namespace ml::bench
