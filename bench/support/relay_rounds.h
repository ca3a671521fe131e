#pragma once

#include <string>
#include <string_view>

#include "bench/support/daemon_under_test.h"
#include "bench/support/keep_alive_poster.h"
#include "bench/support/line_peer.h"
#include "bench/support/samples.h"

namespace ml::bench {

// Microseconds per round. The floor is the Unix-socket exchange plus the POST of the same bytes.
struct RelayTimings {
  Samples unixExchange;
  Samples httpPost;
  Samples floor;
  Samples daemon;
};

// One line timed through the floor and through the daemon, side by side.
class RelayRounds {
 public:
  RelayRounds(std::string line, const LinePeer& peer, KeepAlivePoster& poster,
              const DaemonUnderTest& daemon)
      : line_(std::move(line)), peer_(peer), poster_(poster), daemon_(daemon) {}

  const std::string& line() const { return line_; }

  // Both sides once; which goes first alternates with `index`, so that neither always runs
  // in the wake of the other.
  void round(int index, RelayTimings& timings);

 private:
  void floorRound(RelayTimings& timings);
  void daemonRound(RelayTimings& timings);

  const std::string line_;
  const LinePeer& peer_;
  KeepAlivePoster& poster_;
  const DaemonUnderTest& daemon_;
};

// The p50 and p99 of each side, in `unit` (microseconds divided by `microsecondsPerUnit`).
void printRelayTable(const RelayTimings& timings, std::string_view unit,
                     double microsecondsPerUnit);

}  // namespace ml::bench
