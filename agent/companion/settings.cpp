#include "agent/companion/settings.h"

#include <algorithm>

namespace ml::companion {
namespace {

constexpr std::string_view socketVariable = "ML_AGENT_SOCKET";
constexpr std::string_view defaultSocketBelowHome = "/.marrowlinden/agent.sock";
constexpr std::string_view observeOnlyOption = "--observe-only";

}  // namespace

TargetApps defaultTargetApps() {
  return {
      {"com.openai.codex", "ChatGPT.app (Codex)"},
      {"com.anthropic.claudefordesktop", "Claude.app"},
  };
}

Settings makeSettings(const platform::Environment& environment, std::string_view homeDirectory,
                      std::span<const std::string> arguments) {
  Settings settings;
  // A variable that is present but empty is still the user's choice, and is kept as it is.
  if (const auto found = environment.find(std::string(socketVariable));
      found != environment.end()) {
    settings.SOCKET_PATH = found->second;
  } else {
    settings.SOCKET_PATH = std::string(homeDirectory) + std::string(defaultSocketBelowHome);
  }
  settings.OBSERVE_ONLY = std::ranges::find(arguments, observeOnlyOption) != arguments.end();
  return settings;
}

}  // namespace ml::companion
