#include "agent/companion/settings.h"

#include <algorithm>

#include "common/socket_path.h"
#include "protocol/target_apps.h"

namespace ml::companion {
namespace {

constexpr std::string_view kObserveOnlyOption = "--observe-only";

}  // namespace

TargetApps defaultTargetApps() {
  TargetApps apps;
  for (const auto& app : kTargetApps) apps.emplace(app.bundleID, app.label);
  return apps;
}

Settings makeSettings(const platform::Environment& environment, std::string_view homeDirectory,
                      std::span<const std::string> arguments) {
  Settings settings;
  settings.SOCKET_PATH = companionSocketPath(environment, homeDirectory);
  settings.OBSERVE_ONLY = std::ranges::find(arguments, kObserveOnlyOption) != arguments.end();
  return settings;
}

}  // namespace ml::companion
