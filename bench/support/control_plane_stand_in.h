#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace ml::bench {

// A control plane that answers every POST at once with the same "allow" verdict: keep-alive
// HTTP/1.1 on loopback, one event-loop thread, no per-request allocation beyond the header
// buffer. It stands for the cheapest possible control plane, so that what the benchmarks see
// beyond it is the relay's own cost.
class ControlPlaneStandIn {
 public:
  static constexpr std::string_view kVerdict =
      R"({"action":"allow","maskedPrompt":"","mappingToken":"","riskLevel":"low","entities":[],"message":""})";

  ControlPlaneStandIn();
  ~ControlPlaneStandIn();
  ControlPlaneStandIn(const ControlPlaneStandIn&) = delete;
  ControlPlaneStandIn& operator=(const ControlPlaneStandIn&) = delete;

  std::string baseURL() const;
  std::string inspectURL() const { return baseURL() + "/endpoint/inspect"; }

  // Connections accepted since the start, and those still open.
  std::uint64_t connectionsAccepted() const { return counts_.accepted; }
  std::uint64_t connectionsOpen() const { return counts_.accepted - counts_.closed; }

  struct Counts {
    std::atomic<std::uint64_t> accepted = 0;
    std::atomic<std::uint64_t> closed = 0;
  };

 private:
  Counts counts_;
  asio::io_context io_{1};
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace ml::bench
