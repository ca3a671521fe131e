#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <string>
#include <thread>

namespace ml::bench {

// The floor's Unix-socket end: a server that answers every line at once with a fixed line, on
// one event-loop thread. It answers with the line the daemon sends back for the stand-in's
// verdict rather than echoing the request, so that floor and daemon move the same bytes: an
// echo would send a long line back, which the daemon never does, and flatter every ratio.
class LinePeer {
 public:
  LinePeer(std::string socketPath, std::string replyLine);
  ~LinePeer();
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  const std::string& socketPath() const { return socketPath_; }

 private:
  const std::string socketPath_;
  const std::string replyLine_;
  asio::io_context io_{1};
  asio::local::stream_protocol::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace ml::bench
