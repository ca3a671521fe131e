/*
 * Builds the records for key and left-button events with designated initializers, so whatever a
 * builder leaves out keeps the struct's default: a key event gets the default location and no
 * text, a mouse event an empty field map and zero flags.
 */
#include "agent/companion/platform/sim/event.h"

namespace ml::companion::sim {

EventRecord keyDown(std::int64_t keycode, platform::EventFlags flags) {
  return {.type = platform::eventType::kKeyDown,
          .fields = {{platform::eventField::kKeyboardEventKeycode, keycode}},
          .flags = flags};
}

EventRecord keyUp(std::int64_t keycode, platform::EventFlags flags) {
  return {.type = platform::eventType::kKeyUp,
          .fields = {{platform::eventField::kKeyboardEventKeycode, keycode}},
          .flags = flags};
}

EventRecord leftMouseDown(platform::Point location) {
  return {.type = platform::eventType::kLeftMouseDown, .location = location};
}

EventRecord leftMouseUp(platform::Point location) {
  return {.type = kLeftMouseUpType, .location = location};
}

}  // namespace ml::companion::sim
