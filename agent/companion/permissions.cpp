#include "agent/companion/permissions.h"

#include "protocol/ipc_messages.h"

namespace ml::companion {

Permissions currentPermissions(platform::Platform os) {
  return {os.accessibility.isProcessTrusted(false), os.events.preflightListenEventAccess(),
          os.events.preflightPostEventAccess()};
}

std::string missingPermissions(const Permissions& granted) {
  std::string missing;
  const auto add = [&](bool isGranted, std::string_view name) {
    if (isGranted) return;
    if (!missing.empty()) missing += ',';
    missing += name;
  };
  add(granted.accessibility, health::kAccessibility);
  add(granted.listen, health::kListenEvents);
  add(granted.post, health::kPostEvents);
  return missing;
}

}  // namespace ml::companion
