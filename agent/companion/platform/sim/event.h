#pragma once

// Events as the simulated desktop carries them between the user, the tap and the applications.

#include <cstdint>
#include <map>
#include <string>

#include "agent/companion/platform/platform.h"

namespace ml::companion::sim {

// kCGEventSourceStateID: the state of the source an event was created from.
inline constexpr platform::EventField kSourceStateField = 45;
// kCGEventLeftMouseUp: the companion never listens for it, so the platform does not name it.
inline constexpr platform::EventType kLeftMouseUpType = 2;
// kVK_ANSI_A, the key code of every typed character here.
inline constexpr std::int64_t kTypingKeyCode = 0;

// An event as the scene sees it: its type, its integer fields, its location, the modifier flags
// it carries and the text a key types (CGEventKeyboardSetUnicodeString).
struct EventRecord {
  platform::EventType type = 0;
  std::map<platform::EventField, std::int64_t> fields{};
  platform::Point location{};
  platform::EventFlags flags = 0;
  std::string text{};

  bool operator==(const EventRecord&) const = default;
};

EventRecord keyDown(std::int64_t keycode, platform::EventFlags flags = 0);
EventRecord keyUp(std::int64_t keycode, platform::EventFlags flags = 0);
EventRecord leftMouseDown(platform::Point location);
EventRecord leftMouseUp(platform::Point location);

}  // namespace ml::companion::sim
