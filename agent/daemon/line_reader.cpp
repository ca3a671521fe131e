#include "agent/daemon/line_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <utility>

#include "common/json.h"

namespace ml::agentd {
namespace {

// Capacity kept across lines; anything beyond is released once the buffer is empty.
constexpr std::size_t kRetainedCapacity = 64 * 1024;
constexpr std::size_t kMinimumRead = 4096;
constexpr std::size_t kScratchBytes = 64 * 1024;

}  // namespace

std::string_view LineReader::take(std::size_t end, std::size_t resumeAt) {
  std::string_view line(buffer_.get() + start_, end - start_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  start_ = scanned_ = resumeAt;
  waitBeforeReading_ = true;
  return line;
}

void LineReader::compact() {
  if (start_ > 0) std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
  size_ -= start_;
  scanned_ -= start_;
  start_ = 0;
  if (size_ == 0 && capacity_ > kRetainedCapacity) release();
}

void LineReader::release() {
  buffer_.reset();
  capacity_ = 0;
}

bool LineReader::reserve(std::size_t freeBytes) {
  if (capacity_ - size_ >= freeBytes) return true;
  const std::size_t capacity = std::min(maxLineBytes_, std::max(capacity_ * 2, size_ + freeBytes));
  void* grown = std::realloc(buffer_.get(), capacity + json::kReadPadding);
  if (grown == nullptr) return false;
  (void)buffer_.release();
  buffer_.reset(static_cast<char*>(grown));
  capacity_ = capacity;
  return true;
}

std::size_t LineReader::readSome(asio::local::stream_protocol::socket& socket,
                                 std::error_code& ec) {
  if (capacity_ == 0) {
    // A reader without a buffer reads into one shared by every connection of the thread, and
    // takes a buffer of its own only for the bytes that came.
    thread_local char scratch[kScratchBytes];
    const std::size_t received =
        socket.read_some(asio::buffer(scratch, std::min(sizeof scratch, maxLineBytes_)), ec);
    if (received > 0) {
      if (!reserve(received)) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return 0;
      }
      std::memcpy(buffer_.get(), scratch, received);
    }
    return received;
  }
  const std::size_t want =
      std::min(maxLineBytes_ - size_, std::max(capacity_ - size_, kMinimumRead));
  if (!reserve(want)) {
    ec = std::make_error_code(std::errc::not_enough_memory);
    return 0;
  }
  return socket.read_some(asio::buffer(buffer_.get() + size_, want), ec);
}

asio::awaitable<Result<std::optional<std::string_view>>> LineReader::next(
    asio::local::stream_protocol::socket& socket) {
  for (;;) {
    if (scanned_ < size_) {
      if (const void* newline = std::memchr(buffer_.get() + scanned_, '\n', size_ - scanned_)) {
        const auto end =
            static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.get());
        co_return std::optional(take(end, end + 1));
      }
    }
    scanned_ = size_;
    if (endOfStream_) {
      if (start_ == size_) co_return std::optional<std::string_view>();
      co_return std::optional(take(size_, size_));
    }
    compact();

    // A client writes its line right after connecting, so the first read usually finds it; but
    // it writes the next one, or closes, only once it has read the reply to the last, so a read
    // right after a line would find nothing: then the reader waits first.
    if (!std::exchange(waitBeforeReading_, false)) {
      std::error_code ec;
      if (size_ >= maxLineBytes_) {
        // A full buffer without a line feed is still a line if the stream ends right here.
        char probe;
        if (socket.read_some(asio::buffer(&probe, 1), ec) > 0) {
          co_return Error{ErrorKind::malformed,
                          fmt::format("line longer than {} bytes", maxLineBytes_)};
        }
      } else {
        size_ += readSome(socket, ec);
      }
      if (ec == asio::error::eof) {
        endOfStream_ = true;
        continue;
      }
      if (!ec) continue;
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return Error{ErrorKind::system, ec.message()};
      }
    }
    if (size_ == 0) release();
    auto [waitError] = co_await socket.async_wait(
        asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (waitError) co_return Error{ErrorKind::system, waitError.message()};
  }
}

}  // namespace ml::agentd
