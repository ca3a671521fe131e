#include "agent/companion/stale_warning.h"

#include <fmt/format.h>

#include <optional>

#include "agent/companion/log_lines.h"
#include "agent/companion/on_main.h"

namespace ml::companion {

void warnOfStaleComposer(const Services& services, TapContext& context,
                         const std::string& bundleID) {
  auto& os = services.os;
  const auto sinceMatch = onMain(os.mainThread, [&]() -> std::optional<platform::Seconds> {
    const auto match = context.lastComposerMatch.find(bundleID);
    if (match == context.lastComposerMatch.end()) return std::nullopt;
    return os.clock.now() - match->second;
  });
  if (!sinceMatch || *sinceMatch > services.settings.staleWarningThreshold) {
    os.mainThread.asyncOnMain([&services, &context, bundleID] {
      if (!context.staleWarningLogged.insert(bundleID).second) return;
      logLine(services.log,
              fmt::format("{}{}{}", message::kStaleWarning, bundleID, message::kStaleWarningTail));
    });
  }
}

}  // namespace ml::companion
