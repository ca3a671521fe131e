#include "agent/companion/settings.h"

#include <algorithm>

#include "agent/common/target_apps.h"

namespace ml::companion {
namespace {

constexpr std::string_view kSocketVariable = "ML_AGENT_SOCKET";
constexpr std::string_view kDefaultSocketBelowHome = "/.marrowlinden/agent.sock";
constexpr std::string_view kObserveOnlyOption = "--observe-only";

}  // namespace

TargetApps defaultTargetApps() {
  TargetApps apps;
  for (const auto& app : kTargetApps) apps.emplace(app.bundleId, app.label);
  return apps;
}

Settings makeSettings(const platform::Environment& environment, std::string_view homeDirectory,
                      std::span<const std::string> arguments) {
  Settings settings;
  // A variable that is present but empty is still the user's choice, and is kept as it is.
  if (const auto found = environment.find(std::string(kSocketVariable));
      found != environment.end()) {
    settings.SOCKET_PATH = found->second;
  } else {
    settings.SOCKET_PATH = std::string(homeDirectory) + std::string(kDefaultSocketBelowHome);
  }
  settings.OBSERVE_ONLY = std::ranges::find(arguments, kObserveOnlyOption) != arguments.end();
  return settings;
}

}  // namespace ml::companion
