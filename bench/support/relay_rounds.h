#pragma once

#include <string>
#include <string_view>

#include "bench/support/control_plane_stand_in.h"
#include "bench/support/daemon_under_test.h"
#include "bench/support/keep_alive_poster.h"
#include "bench/support/line_peer.h"
#include "bench/support/requests.h"
#include "bench/support/samples.h"
#include "tests/support/temp_dir.h"

namespace ml::bench {

// Microseconds per round. The floor is the Unix-socket exchange plus the POST of the same bytes.
struct RelayTimings {
  Samples unixExchange;
  Samples httpPost;
  Samples floor;
  Samples daemon;
};

// The daemon and the floor's two halves, all answering through one control-plane stand-in.
struct RelayRig {
  ControlPlaneStandIn controlPlane;
  DaemonUnderTest daemon{controlPlane.baseURL()};
  testing::TempDir scratch;
  LinePeer peer{scratch / "floor.sock", std::string(kAllowReplyLine)};
  KeepAlivePoster poster{controlPlane.inspectURL(), std::string(kAgentToken)};
};

// One line timed through the floor and through the daemon, side by side.
class RelayRounds {
 public:
  RelayRounds(std::string line, RelayRig& rig)
      : line_(std::move(line)), peer_(rig.peer), poster_(rig.poster), daemon_(rig.daemon) {}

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
