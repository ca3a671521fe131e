/*
 * Carries simulated input along two paths. Injected events go straight to deliver on the main
 * thread; posted ones are logged first and then either wait in the main loop's queue for deliver
 * or, at the annotated-session location, skip the tap. deliver decides whether the tap's callback
 * sees the event, and reachApplication logs what comes through and hands it on. One mutex guards
 * the settings, the tap and the logs; it is not recursive, so it is released before the callback
 * or the applications run, as these may call back in here.
 */
#include "agent/companion/platform/sim/input.h"

#include <fmt/format.h>

namespace ml::companion::sim {
namespace {

using platform::EventField;

struct SimEvent final : platform::Object {
  explicit SimEvent(EventRecord record) : record(std::move(record)) {}

  EventRecord record;
};

struct SimSource final : platform::Object {
  explicit SimSource(platform::EventSourceState state) : state(state) {}

  const platform::EventSourceState state;
};

// Returns the record inside the shared object, not a copy, so a field set through one call is seen
// by a later post. An event of another implementation makes the cast throw std::bad_cast.
SimEvent& simEvent(const platform::Event& event) {
  return dynamic_cast<SimEvent&>(event.object());
}

// What a tap without the listen permission loses: key-down, key-up and modifier changes.
constexpr std::uint64_t kKeyboardEvents =
    (1ull << platform::eventType::kKeyDown) | (1ull << platform::eventType::kKeyUp) | (1ull << 12);

// The bound comes first because shifting a 64-bit mask by 64 or more is undefined; such types
// simply match no mask. With mask 4, type 2 gives (4 >> 2) & 1 = 1 and is heard, type 3 gives 0.
bool listensFor(std::uint64_t mask, platform::EventType type) {
  return type < 64 && ((mask >> type) & 1) != 0;
}

// An absent field reads as 0, so a mouse event shows key code 0, the same as a typed character;
// only the event type tells them apart.
std::int64_t field(const EventRecord& event, EventField number) {
  const auto found = event.fields.find(number);
  return found == event.fields.end() ? 0 : found->second;
}

// Filled by position, so the order must follow the members of TapEvent. The text and the source
// state field are not handed to the callback.
platform::TapEvent tapEvent(const EventRecord& event) {
  return {event.type, field(event, platform::eventField::kKeyboardEventKeycode),
          field(event, platform::eventField::kEventSourceUserData), event.location, event.flags};
}

}  // namespace

// The const members may be read without the lock; `enabled` changes over the tap's life and is
// read and written under Input's mutex_.
struct Input::SimTap final : platform::Object {
  SimTap(std::uint64_t mask, bool active, platform::TapCallback callback)
      : mask(mask), active(active), callback(std::move(callback)) {}

  const std::uint64_t mask;
  const bool active;
  const platform::TapCallback callback;
  bool enabled = true;  // a new tap is enabled, as CGEventTapCreate makes it
};

// Refused and blind act only when a tap is created: a tap that already exists keeps the mask it
// was made with. The preflight and request answers follow the new value at once.
void Input::setInputMonitoring(Listening listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
}

// Read at the moment of posting, so an event already queued for the main thread is still delivered
// after the permission is withdrawn.
void Input::setPostEvents(bool granted) {
  std::lock_guard lock(mutex_);
  postEvents_ = granted;
}

void Input::failKeyboardEvents(bool keyDown) {
  std::lock_guard lock(mutex_);
  (keyDown ? failKeyDown_ : failKeyUp_) = true;
}

void Input::setSecureInput(bool on) {
  std::lock_guard lock(mutex_);
  secureInput_ = on;
}

Fate Input::inject(const EventRecord& event) {
  loop_.requireMainThread("the tap's callback runs on the main thread");
  {
    std::lock_guard lock(mutex_);
    // Set before delivery because the tap's callback may create keyboard events from the HID state
    // while it runs.
    heldFlags_ = event.flags;
  }
  const Fate fate = deliver(event);
  std::lock_guard lock(mutex_);
  heldFlags_ = 0;
  return fate;
}

void Input::type(std::string_view text) {
  const auto continuation = [](char byte) {
    // UTF-8 continuation bytes have the form 10xxxxxx. For the two bytes C3 A9, A9 & C0 is 80, so
    // `end` moves from 1 to 2 and both bytes travel in one key-down.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
  };
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = start + 1;
    while (end < text.size() && continuation(text[end])) ++end;
    EventRecord down = keyDown(kTypingKeyCode);
    down.text = text.substr(start, end - start);
    EventRecord up = keyUp(kTypingKeyCode);
    up.text = down.text;
    inject(down);
    inject(up);
    start = end;
  }
}

Fate Input::key(std::int64_t keycode, platform::EventFlags flags) {
  const Fate fate = inject(keyDown(keycode, flags));
  // Sent whatever became of the key-down, so a swallowed press is still followed by its release.
  inject(keyUp(keycode, flags));
  return fate;
}

Fate Input::click(platform::Point location) {
  const Fate fate = inject(leftMouseDown(location));
  inject(leftMouseUp(location));
  return fate;
}

void Input::disableTap(platform::EventType notification) {
  loop_.requireMainThread("the tap's callback runs on the main thread");
  std::shared_ptr<SimTap> tap;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the tap alive through its callback even if that callback creates a new tap
    // and so replaces tap_.
    tap = tap_;
  }
  if (tap) disable(tap, notification);
}

void Input::disable(const std::shared_ptr<SimTap>& tap, platform::EventType notification) {
  {
    std::lock_guard lock(mutex_);
    // Must precede the callback: a callback that answers by enabling the tap again then finds it
    // off, gets the re-enabling into the transcript, and leaves it on. Cleared afterwards, the
    // flag would undo that.
    tap->enabled = false;
  }
  transcript_.tapDisabled(notification);
  tap->callback(platform::TapEvent{.type = notification});
}

bool Input::tapEnabled() const {
  std::lock_guard lock(mutex_);
  return tap_ && tap_->enabled;
}

std::vector<PostedEvent> Input::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<EventRecord> Input::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::optional<platform::Tap> Input::tapCreate(platform::TapLocation location,
                                              platform::TapPlacement placement,
                                              platform::TapOptions options,
                                              std::uint64_t eventsOfInterest,
                                              platform::TapCallback callback) {
  trace_.add(fmt::format("create tap at {} placement {} options {} mask {}",
                         static_cast<std::uint32_t>(location),
                         static_cast<std::uint32_t>(placement), static_cast<std::uint32_t>(options),
                         eventsOfInterest));
  const bool active = options == platform::TapOptions::activeFilter;
  // Only an active filter needs the trust that ui_ reports; other taps go on to the listening
  // checks.
  if (active && !ui_.trusted()) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (listening_ == Listening::refused) return std::nullopt;
  // A mask of key events alone becomes 0 here and the creation fails below, while a mask that also
  // names mouse events yields a tap that hears just those.
  if (listening_ == Listening::blind) eventsOfInterest &= ~kKeyboardEvents;
  if (eventsOfInterest == 0) return std::nullopt;
  // Replaces any earlier tap as the one deliver consults. The new tap starts enabled but hears
  // nothing until its source is added to the run loop.
  tap_ = std::make_shared<SimTap>(eventsOfInterest, active, std::move(callback));
  return platform::Tap(tap_);
}

void Input::tapEnable(const platform::Tap& tap, bool enable) {
  trace_.add(enable ? "enable tap" : "disable tap");
  bool reenabled = false;
  {
    std::lock_guard lock(mutex_);
    auto& simTap = dynamic_cast<SimTap&>(tap.object());
    // True only for a change from off to on, so enabling a tap that is already on adds nothing to
    // the transcript.
    reenabled = enable && !simTap.enabled;
    simTap.enabled = enable;
  }
  if (reenabled) transcript_.tapEnabled();
}

std::optional<platform::EventSource> Input::sourceCreate(platform::EventSourceState state) {
  trace_.add(fmt::format("create event source {}", static_cast<std::int32_t>(state)));
  return platform::EventSource(std::make_shared<SimSource>(state));
}

std::optional<platform::Event> Input::createKeyboardEvent(
    const std::optional<platform::EventSource>& source, std::uint16_t virtualKey, bool keyDown) {
  trace_.add(fmt::format("create key {} {}", virtualKey, keyDown ? "down" : "up"));
  EventRecord record = keyDown ? sim::keyDown(virtualKey) : keyUp(virtualKey);
  std::lock_guard lock(mutex_);
  // Checked after the trace entry, so a failed attempt still shows in the trace.
  if (keyDown ? failKeyDown_ : failKeyUp_) return std::nullopt;
  if (source) {
    const auto state = dynamic_cast<const SimSource&>(source->object()).state;
    record.fields[kSourceStateField] = static_cast<std::int32_t>(state);
    // Other source states, and no source at all, leave the flags at 0 even while the user holds
    // modifiers.
    if (state == platform::EventSourceState::hidSystem) record.flags = heldFlags_;
  }
  return platform::Event(std::make_shared<SimEvent>(std::move(record)));
}

void Input::setIntegerValueField(const platform::Event& event, EventField field,
                                 std::int64_t value) {
  trace_.add(fmt::format("set field {} to {}", field, value));
  simEvent(event).record.fields[field] = value;
}

void Input::post(platform::TapLocation location, const platform::Event& event) {
  // A copy, so fields set on the event after posting change neither the log nor the queued
  // delivery.
  const EventRecord record = simEvent(event).record;
  trace_.add(fmt::format("post event {} at {}", record.type, static_cast<std::uint32_t>(location)));
  {
    std::lock_guard lock(mutex_);
    // Logged before the permission check, so posted() also lists events that reach nothing.
    posted_.push_back({location, record});
    if (!postEvents_) return;
  }
  if (location == platform::TapLocation::annotatedSession) {
    // Runs at once on the posting thread, with no wait for the main loop.
    reachApplication(record);
    return;
  }
  loop_.queueInput([this, record] { deliver(record); });
}

bool Input::preflightListenEventAccess() {
  trace_.add("preflight listen access");
  std::lock_guard lock(mutex_);
  // Missing, refused and blind all answer false, though a tap may still be created under missing
  // and blind.
  return listening_ == Listening::granted;
}

bool Input::requestListenEventAccess() {
  trace_.add("request listen access");
  transcript_.permissionRequested("listen");
  std::lock_guard lock(mutex_);
  return listening_ == Listening::granted;
}

bool Input::preflightPostEventAccess() {
  trace_.add("preflight post access");
  std::lock_guard lock(mutex_);
  return postEvents_;
}

bool Input::requestPostEventAccess() {
  trace_.add("request post access");
  transcript_.permissionRequested("post");
  std::lock_guard lock(mutex_);
  return postEvents_;
}

bool Input::isSecureEventInputEnabled() {
  trace_.add("secure input query");
  std::lock_guard lock(mutex_);
  return secureInput_;
}

Fate Input::deliver(EventRecord event) {
  std::shared_ptr<SimTap> tap;
  bool enabled = false;
  bool hidden = false;
  {
    std::lock_guard lock(mutex_);
    tap = tap_;
    enabled = tap && tap->enabled;
    // Secure input hides only key-down, key-up and modifier changes; mouse events still reach the
    // tap.
    hidden = secureInput_ && listensFor(kKeyboardEvents, event.type);
  }
  // `enabled` implies a tap, so testing it first guards the dereference of `tap`. The temporary
  // Tap serves the lookup because isAttached compares the object behind it.
  const bool filtered = enabled && !hidden && listensFor(tap->mask, event.type) &&
                        loop_.isAttached(platform::Tap(tap));
  if (filtered && tap->active && !ui_.trusted()) {
    // The callback gets the notification in place of the event, which then falls through to the
    // application and counts as passed.
    disable(tap, platform::eventType::kTapDisabledByUserInput);
  } else if (filtered && tap->callback(tapEvent(event)) == platform::TapVerdict::swallow) {
    return Fate::deleted;
  }
  reachApplication(std::move(event));
  return Fate::passed;
}

void Input::reachApplication(EventRecord event) {
  {
    std::lock_guard lock(mutex_);
    // Logged before the application receives it, so delivered() already includes the event if the
    // application asks while handling it.
    delivered_.push_back(event);
  }
  applications_.receive(event);
}

}  // namespace ml::companion::sim
