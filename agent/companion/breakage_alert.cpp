#include "agent/companion/breakage_alert.h"

#include <fmt/format.h>

#include "agent/companion/composer_staleness.h"
#include "agent/companion/log_lines.h"
#include "agent/companion/on_main.h"

namespace ml::companion {

void alertOfSelectorBreakage(const Services& services, TapContext& context,
                             const std::string& bundleID) {
  auto& os = services.os;
  const auto& settings = services.settings;
  const auto stale =
      onMain(os.mainThread, [&] { return staleDuration(bundleID, context, os.clock.now()); });
  if (!(stale > settings.selectorBreakageBlockThreshold)) return;
  const bool firstAlert = onMain(
      os.mainThread, [&] { return context.selectorBreakageAlerted.insert(bundleID).second; });
  if (!firstAlert) return;
  const std::string alert = fmt::format(
      "{}{}{}{}{}", message::kBreakageAlert,
      static_cast<long long>(settings.selectorBreakageBlockThreshold.count()), message::kStaleIn,
      bundleID,
      settings.OBSERVE_ONLY ? message::kBreakageAlertObserveOnly : message::kBreakageAlertLive);
  logLine(services.log, alert);
  services.daemon.ipcAlert(bundleID, alert);
}

}  // namespace ml::companion
