#include "agent/companion/stale_composer_block.h"

#include <fmt/format.h>

#include "agent/companion/ax.h"
#include "agent/companion/blocked_sends.h"
#include "agent/companion/composer_staleness.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/user_notice.h"
#include "protocol/endpoint_records.h"

namespace ml::companion {
namespace {

using platform::TapVerdict;

// Messages state the threshold in whole seconds, never the measured duration.
long long wholeSeconds(platform::Seconds threshold) {
  return static_cast<long long>(threshold.count());
}

}  // namespace

TapVerdict blockReturnWhileStale(const Services& services, TapContext& context,
                                 const std::string& bundleID) {
  const auto& settings = services.settings;
  if (!selectorBreakageSuspected(bundleID, context, services.os.clock.now(),
                                 settings.selectorBreakageBlockThreshold)) {
    return TapVerdict::pass;
  }
  const auto threshold = wholeSeconds(settings.selectorBreakageBlockThreshold);
  if (settings.OBSERVE_ONLY) {
    logLine(services.log, fmt::format("{}{}{}{}{}", message::kWouldBlockStale, threshold,
                                      message::kStaleIn, bundleID, message::kWouldBlockStaleTail));
    return TapVerdict::pass;
  }
  logLine(services.log, fmt::format("{}{}{}{}{}", message::kBlockStale, threshold,
                                    message::kStaleIn, bundleID, message::kBlockStaleTail));
  tellUser(services, context, notice::composerUnreadable(settings.TARGET_BUNDLE_IDS.at(bundleID)));
  reportBlockedSend(services, context, bundleID, endpoint::blockedReason::kComposerUnreadable);
  return TapVerdict::swallow;
}

TapVerdict blockClickWhileUnreadable(const Services& services, TapContext& context,
                                     const platform::TapEvent& event, const std::string& bundleID,
                                     std::string_view appLabel) {
  const auto cached = context.sendButtons.find(bundleID);
  if (cached == context.sendButtons.end()) return TapVerdict::pass;
  const auto frame = axFrame(services.os.accessibility, cached->second);
  if (!frame || !platform::contains(*frame, event.location)) return TapVerdict::pass;
  if (services.settings.OBSERVE_ONLY) {
    logLine(services.log, fmt::format("{}{}{}", message::kWouldBlockClick, appLabel,
                                      message::kWouldBlockClickTail));
    return TapVerdict::pass;
  }
  logLine(services.log,
          fmt::format("{}{}{}", message::kBlockClick, appLabel, message::kBlockClickTail));
  tellUser(services, context, notice::composerUnreadable(appLabel));
  reportBlockedSend(services, context, bundleID, endpoint::blockedReason::kComposerUnreadable);
  return TapVerdict::swallow;
}

}  // namespace ml::companion
