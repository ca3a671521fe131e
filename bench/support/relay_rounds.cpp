#include "bench/support/relay_rounds.h"

#include <fmt/format.h>

#include "bench/support/requests.h"

namespace ml::bench {

void RelayRounds::round(int index, RelayTimings& timings) {
  if (index % 2 == 0) {
    floorRound(timings);
    daemonRound(timings);
  } else {
    daemonRound(timings);
    floorRound(timings);
  }
}

void RelayRounds::floorRound(RelayTimings& timings) {
  const auto start = Clock::now();
  exchangeOnNewConnection(peer_.socketPath(), line_);
  const double unixExchange = microsecondsSince(start);
  const auto postStart = Clock::now();
  poster_.post(withoutLineFeed(line_));
  const double httpPost = microsecondsSince(postStart);
  timings.unixExchange.add(unixExchange);
  timings.httpPost.add(httpPost);
  timings.floor.add(unixExchange + httpPost);
}

void RelayRounds::daemonRound(RelayTimings& timings) {
  const auto start = Clock::now();
  const std::string reply = exchangeOnNewConnection(daemon_.socketPath(), line_);
  timings.daemon.add(microsecondsSince(start));
  requireAllowReply(reply);
}

void printRelayTable(const RelayTimings& timings, std::string_view unit,
                     double microsecondsPerUnit) {
  const auto row = [&](std::string_view name, const Samples& samples) {
    fmt::print("  {:<28} {:>9.2f} {:>9.2f}\n", name, samples.median() / microsecondsPerUnit,
               samples.p99() / microsecondsPerUnit);
  };
  fmt::print("  {:<28} {:>9} {:>9}\n", "", fmt::format("p50 {}", unit),
             fmt::format("p99 {}", unit));
  row("floor: unix line exchange", timings.unixExchange);
  row("floor: keep-alive HTTP POST", timings.httpPost);
  row("floor: both", timings.floor);
  row("daemon inspect", timings.daemon);
}

}  // namespace ml::bench
