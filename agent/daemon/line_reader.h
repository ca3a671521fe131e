#pragma once

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace ml::agentd {

// Splits a stream into lines ended by a line feed, dropping a carriage return before it; a last
// line without a line feed counts too. The buffer grows as bytes arrive, up to the line limit,
// and is given back when a long line has been served, so a waiting connection holds no memory.
class LineReader {
 public:
  explicit LineReader(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // The next line, or nothing at the end of the stream. The socket must be in non-blocking mode. A
  // line whose bytes, line feed included, exceed the limit is a malformed one; a failed read is a
  // system error. The view stays valid until
  // the next call, and the json::kReadPadding bytes after it are readable, so the parser can work
  // in place.
  asio::awaitable<Result<std::optional<std::string_view>>> next(
      asio::local::stream_protocol::socket& socket);

 private:
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };

  std::string_view take(std::size_t end, std::size_t resumeAt);
  std::size_t readSome(asio::local::stream_protocol::socket& socket, std::error_code& ec);
  void compact();
  void release();
  bool reserve(std::size_t freeBytes);

  const std::size_t maxLineBytes_;
  // Grown with realloc, which moves large blocks by remapping their pages rather than copying.
  std::unique_ptr<char, Free> buffer_;
  std::size_t capacity_ = 0;  // bytes for data; json::kReadPadding more are allocated
  std::size_t size_ = 0;
  std::size_t start_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool endOfStream_ = false;
  bool waitBeforeReading_ = false;
};

}  // namespace ml::agentd
