#include "agent/companion/platform/sim/event.h"

namespace ml::companion::sim {

EventRecord keyDown(std::int64_t keycode, platform::EventFlags flags) {
  return {.type = platform::eventType::keyDown,
          .fields = {{platform::eventField::keyboardEventKeycode, keycode}},
          .flags = flags};
}

EventRecord keyUp(std::int64_t keycode, platform::EventFlags flags) {
  return {.type = platform::eventType::keyUp,
          .fields = {{platform::eventField::keyboardEventKeycode, keycode}},
          .flags = flags};
}

EventRecord leftMouseDown(platform::Point location) {
  return {.type = platform::eventType::leftMouseDown, .location = location};
}

EventRecord leftMouseUp(platform::Point location) {
  return {.type = leftMouseUpType, .location = location};
}

}  // namespace ml::companion::sim
