#include "agent/companion/secure_input.h"

#include <fmt/format.h>

#include "agent/companion/log_lines.h"
#include "agent/companion/user_notice.h"

namespace ml::companion {

void SecureInputWatch::tick(const std::optional<std::string>& frontTarget) {
  const bool on = frontTarget && services_.os.events.isSecureEventInputEnabled();
  if (on == on_) return;
  on_ = on;
  if (!on) {
    services_.os.mainThread.asyncOnMain([this] {
      context_.health.secureInput = false;
      logLine(services_.log, message::kSecureInputOff);
    });
    return;
  }
  const auto& targets = services_.settings.TARGET_BUNDLE_IDS;
  const std::string label = targets.at(*frontTarget);
  services_.os.mainThread.asyncOnMain([this, label] {
    context_.health.secureInput = true;
    logLine(services_.log, fmt::format(message::kSecureInputOn, label));
    tellUser(services_, context_, notice::secureInputOn(label));
  });
}

}  // namespace ml::companion
