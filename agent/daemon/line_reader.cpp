#include "agent/daemon/line_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace ml::agentd {
namespace {

// Capacity kept across lines; anything beyond is released once the buffer is empty.
constexpr std::size_t kRetainedCapacity = 64 * 1024;
constexpr std::size_t kMinimumRead = 4096;

}  // namespace

std::string_view LineReader::take(std::size_t end, std::size_t resumeAt) {
  std::string_view line(buffer_.data() + start_, end - start_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  start_ = scanned_ = resumeAt;
  return line;
}

void LineReader::compact() {
  buffer_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  if (buffer_.empty() && buffer_.capacity() > kRetainedCapacity) std::string().swap(buffer_);
}

asio::awaitable<Result<std::optional<std::string_view>>> LineReader::next(
    asio::local::stream_protocol::socket& socket) {
  for (;;) {
    if (const auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
      co_return std::optional(take(newline, newline + 1));
    }
    scanned_ = buffer_.size();
    if (endOfStream_) {
      if (start_ == buffer_.size()) co_return std::optional<std::string_view>();
      co_return std::optional(take(buffer_.size(), buffer_.size()));
    }
    if (buffer_.size() - start_ >= maxLineBytes_) {
      co_return Error{fmt::format("line longer than {} bytes", maxLineBytes_)};
    }
    compact();

    auto [waitError] = co_await socket.async_wait(
        asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (waitError) co_return Error{waitError.message()};
    std::error_code ec;
    const std::size_t available = socket.available(ec);
    const std::size_t want =
        std::min(maxLineBytes_ - buffer_.size(), std::max(available, kMinimumRead));
    const std::size_t filled = buffer_.size();
    buffer_.resize(filled + want);
    const std::size_t received = socket.read_some(asio::buffer(buffer_.data() + filled, want), ec);
    buffer_.resize(filled + received);
    if (ec == asio::error::eof) {
      endOfStream_ = true;
    } else if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      co_return Error{ec.message()};
    }
  }
}

}  // namespace ml::agentd
