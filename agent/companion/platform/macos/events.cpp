#include "agent/companion/platform/macos/events.h"

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include "agent/companion/platform/macos/cf_ref.h"
#include "agent/companion/platform/macos/tap.h"

namespace ml::companion::macos {
namespace {

class EventObject final : public platform::Object {
 public:
  explicit EventObject(CfRef<CGEventRef> event) : event_(std::move(event)) {}

  CGEventRef get() const { return event_.get(); }

 private:
  CfRef<CGEventRef> event_;
};

class EventSourceObject final : public platform::Object {
 public:
  explicit EventSourceObject(CfRef<CGEventSourceRef> source) : source_(std::move(source)) {}

  CGEventSourceRef get() const { return source_.get(); }

 private:
  CfRef<CGEventSourceRef> source_;
};

CGEventRef raw(const platform::Event& event) {
  return static_cast<const EventObject&>(event.object()).get();
}

CFMachPortRef raw(const platform::Tap& tap) {
  return static_cast<const TapObject&>(tap.object()).port();
}

// A tap-disabled notification is not an input event: only its type is meaningful.
bool isTapDisabled(CGEventType type) {
  return type == platform::eventType::kTapDisabledByTimeout ||
         type == platform::eventType::kTapDisabledByUserInput;
}

platform::TapEvent copyEvent(CGEventType type, CGEventRef event) {
  platform::TapEvent copy;
  copy.type = type;
  if (isTapDisabled(type)) return copy;
  const CGPoint location = CGEventGetLocation(event);
  copy.keycode = CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode);
  copy.sourceUserData = CGEventGetIntegerValueField(event, kCGEventSourceUserData);
  copy.location = {location.x, location.y};
  copy.flags = CGEventGetFlags(event);
  return copy;
}

// The system calls this on the main thread's run loop. The event is the system's; handing it
// back lets it through, returning no event deletes it. No exception may unwind into the system:
// one that the handler lets escape suppresses what may be a send and lets anything else through.
CGEventRef tapTrampoline(CGEventTapProxy, CGEventType type, CGEventRef event, void* userInfo) {
  if (userInfo == nullptr) return event;
  const auto& callback = *static_cast<const platform::TapCallback*>(userInfo);
  const platform::TapEvent copy = copyEvent(type, event);
  try {
    return callback(copy) == platform::TapVerdict::pass ? event : nullptr;
  } catch (...) {
    return platform::maySend(copy) ? nullptr : event;
  }
}

}  // namespace

std::optional<platform::Tap> Events::tapCreate(platform::TapLocation location,
                                               platform::TapPlacement placement,
                                               platform::TapOptions options,
                                               std::uint64_t eventsOfInterest,
                                               platform::TapCallback callback) {
  auto handler = std::make_unique<platform::TapCallback>(std::move(callback));
  auto port = CfRef<CFMachPortRef>::adopt(CGEventTapCreate(
      static_cast<CGEventTapLocation>(location), static_cast<CGEventTapPlacement>(placement),
      static_cast<CGEventTapOptions>(options), eventsOfInterest, tapTrampoline, handler.get()));
  if (!port) return std::nullopt;
  return platform::Tap(std::make_shared<TapObject>(std::move(port), std::move(handler)));
}

void Events::tapEnable(const platform::Tap& tap, bool enable) {
  CGEventTapEnable(raw(tap), enable);
}

std::optional<platform::EventSource> Events::sourceCreate(platform::EventSourceState state) {
  auto source =
      CfRef<CGEventSourceRef>::adopt(CGEventSourceCreate(static_cast<CGEventSourceStateID>(state)));
  if (!source) return std::nullopt;
  return platform::EventSource(std::make_shared<EventSourceObject>(std::move(source)));
}

std::optional<platform::Event> Events::createKeyboardEvent(
    const std::optional<platform::EventSource>& source, std::uint16_t virtualKey, bool keyDown) {
  const CGEventSourceRef rawSource =
      source ? static_cast<const EventSourceObject&>(source->object()).get() : nullptr;
  auto event = CfRef<CGEventRef>::adopt(CGEventCreateKeyboardEvent(rawSource, virtualKey, keyDown));
  if (!event) return std::nullopt;
  return platform::Event(std::make_shared<EventObject>(std::move(event)));
}

void Events::setIntegerValueField(const platform::Event& event, platform::EventField field,
                                  std::int64_t value) {
  CGEventSetIntegerValueField(raw(event), static_cast<CGEventField>(field), value);
}

void Events::post(platform::TapLocation location, const platform::Event& event) {
  CGEventPost(static_cast<CGEventTapLocation>(location), raw(event));
}

bool Events::preflightListenEventAccess() {
  return CGPreflightListenEventAccess();
}

bool Events::requestListenEventAccess() {
  return CGRequestListenEventAccess();
}

bool Events::preflightPostEventAccess() {
  return CGPreflightPostEventAccess();
}

bool Events::requestPostEventAccess() {
  return CGRequestPostEventAccess();
}

bool Events::isSecureEventInputEnabled() {
  return IsSecureEventInputEnabled();
}

}  // namespace ml::companion::macos
