#include "agent/companion/blocked_sends.h"

#include "common/time_text.h"

namespace ml::companion {

void reportBlockedSend(const Services& services, TapContext& context, std::string_view bundleID,
                       std::string_view reason) {
  const auto now = std::chrono::floor<std::chrono::seconds>(services.os.clock.now());
  auto& waiting = context.waitingBlockReports;
  waiting.push_back(BlockReport{std::string(bundleID), std::string(reason),
                                rfc3339(now.time_since_epoch().count())});
  while (waiting.size() > kMaxWaitingBlockReports) waiting.pop_front();
  sendWaitingBlockReports(services, context);
}

void sendWaitingBlockReports(const Services& services, TapContext& context) {
  auto& waiting = context.waitingBlockReports;
  while (!waiting.empty()) {
    const BlockReport& report = waiting.front();
    // Whatever kept the report from the daemon, it waits for the next verdict.
    if (!services.daemon.ipcBlocked(report.bundleID, report.reason, report.time)) return;
    waiting.pop_front();
  }
}

}  // namespace ml::companion
