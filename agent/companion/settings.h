#pragma once

// The companion's settings: fixed once at start-up from the environment, the home directory
// and the command line, and only read afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "common/machine_config.h"
#include "common/result.h"

namespace ml::companion {

// Virtual key code of the Return key.
inline constexpr std::int64_t RETURN_KEYCODE = platform::keyCode::kReturn;

// Stamped into the event-source user-data field of every keystroke the companion synthesizes,
// so that its own tap lets them pass. The bytes spell "MLBYPASS", which makes the marker easy
// to spot in an event dump.
inline constexpr std::int64_t BYPASS_MAGIC = 0x4D4C'4259'5041'5353;

// The event types the tap listens for: left mouse button down and key down.
inline constexpr std::uint64_t eventMask =
    (std::uint64_t{1} << platform::eventType::kLeftMouseDown) |
    (std::uint64_t{1} << platform::eventType::kKeyDown);

// Bundle identifier to the label used in log lines; by default the table of
// protocol/target_apps.h, which the control plane names applications with.
using TargetApps = std::unordered_map<std::string, std::string>;

TargetApps defaultTargetApps();

struct Settings {
  TargetApps TARGET_BUNDLE_IDS = defaultTargetApps();
  std::string SOCKET_PATH;
  bool OBSERVE_ONLY = false;
  platform::Seconds selectorBreakageBlockThreshold{30};
  platform::Seconds staleWarningThreshold{10};
  // Said at start-up: where SOCKET_PATH came from, and what the machine file overruled.
  std::vector<std::string> socketSourceLines;
};

// `arguments` is the whole command line, program name included. `machine` is the machine file
// (loadMachineConfig): while one is in force it decides the socket, and one that cannot be used
// still keeps ML_AGENT_SOCKET from moving it, so that a broken file never hands the socket to
// the user.
Settings makeSettings(
    const platform::Environment& environment, std::string_view homeDirectory,
    std::span<const std::string> arguments,
    const Result<std::optional<MachineConfig>>& machine = std::optional<MachineConfig>{});

}  // namespace ml::companion
