#include "agent/companion/blocked_sends.h"

#include <ctime>

namespace ml::companion {
namespace {

std::string rfc3339(platform::WallTime time) {
  const auto seconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

void reportBlockedSend(const Services& services, TapContext& context, std::string_view bundleID,
                       std::string_view reason) {
  auto& waiting = context.waitingBlockReports;
  waiting.push_back(
      BlockReport{std::string(bundleID), std::string(reason), rfc3339(services.os.clock.now())});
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
