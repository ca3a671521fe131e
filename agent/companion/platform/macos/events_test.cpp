// The Events family's conversions, run on any machine against a fake of the Quartz and Core
// Foundation calls it makes: the fake records arguments and reference counts, nothing more.

#include "agent/companion/platform/macos/events.h"

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct __CGEvent {
  std::map<CGEventField, int64_t> fields;
  CGPoint location{};
  CGEventFlags flags{};
};
struct __CGEventSource {
  CGEventSourceStateID state{};
};
struct __CGEventTapProxy {};
struct __CFMachPort {
  bool enabled = false;
  bool invalidated = false;
};

namespace {

struct Fake {
  std::map<const void*, int> references;  // what the code under test holds
  __CFMachPort port;
  __CGEventSource source;
  __CGEvent created;
  bool failCreation = false;
  CGEventTapLocation tapLocation{};
  CGEventTapPlacement placement{};
  CGEventTapOptions options{};
  CGEventMask mask = 0;
  CGEventTapCallBack callback = nullptr;
  void* userInfo = nullptr;
  CGEventSourceRef keyboardSource = nullptr;
  CGKeyCode virtualKey = 0;
  bool keyDown = false;
  std::vector<std::pair<CGEventTapLocation, CGEventRef>> posted;
  bool mayListen = false;
  bool mayPost = true;
  std::vector<std::string> permissionCalls;
  bool secureInput = false;
};

Fake* fake = nullptr;

template <class Ref>
Ref create(Ref ref) {
  if (fake->failCreation) return nullptr;
  fake->references[ref] = 1;
  return ref;
}

}  // namespace

extern "C" {
CFTypeRef CFRetain(CFTypeRef cf) {
  ++fake->references[cf];
  return cf;
}
void CFRelease(CFTypeRef cf) {
  --fake->references[cf];
}
void CFMachPortInvalidate(CFMachPortRef port) {
  port->invalidated = true;
}

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo) {
  fake->tapLocation = tap;
  fake->placement = place;
  fake->options = options;
  fake->mask = eventsOfInterest;
  fake->callback = callback;
  fake->userInfo = userInfo;
  return create(&fake->port);
}
void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  tap->enabled = enable;
}
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  return event->fields[field];
}
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
  event->fields[field] = value;
}
CGPoint CGEventGetLocation(CGEventRef event) {
  return event->location;
}
CGEventFlags CGEventGetFlags(CGEventRef event) {
  return event->flags;
}
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
  fake->source.state = stateID;
  return create(&fake->source);
}
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
  fake->keyboardSource = source;
  fake->virtualKey = virtualKey;
  fake->keyDown = keyDown;
  return create(&fake->created);
}
void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  fake->posted.emplace_back(tap, event);
}
bool CGPreflightListenEventAccess(void) {
  fake->permissionCalls.push_back("preflight listen");
  return fake->mayListen;
}
bool CGRequestListenEventAccess(void) {
  fake->permissionCalls.push_back("request listen");
  return fake->mayListen;
}
bool CGPreflightPostEventAccess(void) {
  fake->permissionCalls.push_back("preflight post");
  return fake->mayPost;
}
bool CGRequestPostEventAccess(void) {
  fake->permissionCalls.push_back("request post");
  return fake->mayPost;
}
Boolean IsSecureEventInputEnabled(void) {
  return fake->secureInput ? 1 : 0;
}
}  // extern "C"

namespace ml::companion::macos {
namespace {

using platform::TapEvent;
using platform::TapVerdict;

class MacEventsTest : public ::testing::Test {
 protected:
  MacEventsTest() { fake = &state; }
  ~MacEventsTest() override { fake = nullptr; }

  std::optional<platform::Tap> createTap(TapVerdict verdict) {
    return events.tapCreate(platform::TapLocation::session, platform::TapPlacement::headInsert,
                            platform::TapOptions::activeFilter, 1026,
                            [this, verdict](const TapEvent& event) {
                              seen.push_back(event);
                              return verdict;
                            });
  }

  CGEventRef deliver(CGEventType type, CGEventRef event) {
    return state.callback(&proxy, type, event, state.userInfo);
  }

  Fake state;
  Events events;
  __CGEventTapProxy proxy;
  std::vector<TapEvent> seen;
};

TEST_F(MacEventsTest, TapIsCreatedWithTheArgumentsGiven) {
  const auto tap = createTap(TapVerdict::pass);
  ASSERT_TRUE(tap.has_value());
  EXPECT_EQ(state.tapLocation, kCGSessionEventTap);
  EXPECT_EQ(state.placement, kCGHeadInsertEventTap);
  EXPECT_EQ(state.options, kCGEventTapOptionDefault);
  EXPECT_EQ(state.mask, 1026u);
  events.tapEnable(*tap, true);
  EXPECT_TRUE(state.port.enabled);
}

TEST_F(MacEventsTest, NoTapWhenTheSystemRefusesOne) {
  state.failCreation = true;
  EXPECT_FALSE(createTap(TapVerdict::pass).has_value());
}

TEST_F(MacEventsTest, TheVerdictDecidesWhetherTheEventGoesBack) {
  const struct {
    TapVerdict verdict;
    bool returned;
  } cases[] = {{TapVerdict::pass, true}, {TapVerdict::swallow, false}};
  for (const auto& c : cases) {
    const auto tap = createTap(c.verdict);
    __CGEvent event;
    EXPECT_EQ(deliver(CGEventType(platform::eventType::kKeyDown), &event),
              c.returned ? &event : nullptr);
  }
}

TEST_F(MacEventsTest, AHandlerThatThrowsSuppressesWhatMayBeASendAndNothingElse) {
  const auto tap = events.tapCreate(
      platform::TapLocation::session, platform::TapPlacement::headInsert,
      platform::TapOptions::activeFilter, 1026,
      [](const TapEvent&) -> TapVerdict { throw std::runtime_error("out of memory"); });
  __CGEvent returnKey, otherKey, click;
  returnKey.fields = {{kCGKeyboardEventKeycode, platform::keyCode::kReturn}};
  otherKey.fields = {{kCGKeyboardEventKeycode, 0}};
  EXPECT_EQ(deliver(CGEventType(platform::eventType::kKeyDown), &returnKey), nullptr);
  EXPECT_EQ(deliver(CGEventType(platform::eventType::kLeftMouseDown), &click), nullptr);
  EXPECT_EQ(deliver(CGEventType(platform::eventType::kKeyDown), &otherKey), &otherKey);
  EXPECT_EQ(deliver(kCGEventTapDisabledByTimeout, &otherKey), &otherKey);
}

TEST_F(MacEventsTest, EachPermissionCallAsksItsOwnQuestion) {
  EXPECT_FALSE(events.preflightListenEventAccess());
  EXPECT_FALSE(events.requestListenEventAccess());
  EXPECT_TRUE(events.preflightPostEventAccess());
  EXPECT_TRUE(events.requestPostEventAccess());
  EXPECT_THAT(state.permissionCalls, ::testing::ElementsAre("preflight listen", "request listen",
                                                            "preflight post", "request post"));
}

TEST_F(MacEventsTest, SecureEventInputIsAskedOfCarbon) {
  EXPECT_FALSE(events.isSecureEventInputEnabled());
  state.secureInput = true;
  EXPECT_TRUE(events.isSecureEventInputEnabled());
}

TEST_F(MacEventsTest, TheHandlerGetsACopyOfTheEvent) {
  const auto tap = createTap(TapVerdict::pass);
  __CGEvent event;
  event.fields = {{kCGKeyboardEventKeycode, 36}, {kCGEventSourceUserData, 0x4D4C}};
  event.location = {12.5, 40};
  event.flags = CGEventFlags(platform::eventFlag::kShift | platform::eventFlag::kCommand);
  deliver(CGEventType(platform::eventType::kKeyDown), &event);
  const TapEvent expected{platform::eventType::kKeyDown,
                          36,
                          0x4D4C,
                          {12.5, 40},
                          platform::eventFlag::kShift | platform::eventFlag::kCommand};
  EXPECT_THAT(seen, ::testing::ElementsAre(expected));
}

TEST_F(MacEventsTest, ATapDisabledNotificationCarriesItsTypeOnly) {
  const auto tap = createTap(TapVerdict::pass);
  __CGEvent event;
  event.fields = {{kCGKeyboardEventKeycode, 36}};
  event.location = {1, 2};
  for (const CGEventType type : {kCGEventTapDisabledByTimeout, kCGEventTapDisabledByUserInput}) {
    EXPECT_EQ(deliver(type, &event), &event);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(TapEvent{platform::eventType::kTapDisabledByTimeout},
                                           TapEvent{platform::eventType::kTapDisabledByUserInput}));
}

TEST_F(MacEventsTest, WithoutUserInfoTheEventPassesUntouched) {
  const auto tap = createTap(TapVerdict::swallow);
  __CGEvent event;
  EXPECT_EQ(state.callback(&proxy, CGEventType(platform::eventType::kKeyDown), &event, nullptr),
            &event);
  EXPECT_TRUE(seen.empty());
}

TEST_F(MacEventsTest, TheLastTapHandleInvalidatesAndReleasesThePort) {
  {
    const auto tap = createTap(TapVerdict::pass);
    const auto copy = tap;
    EXPECT_EQ(state.references[&state.port], 1);
  }
  EXPECT_TRUE(state.port.invalidated);
  EXPECT_EQ(state.references[&state.port], 0);
}

TEST_F(MacEventsTest, AReplayedKeystrokeIsMadeMarkedPostedAndReleased) {
  {
    const auto source = events.sourceCreate(platform::EventSourceState::hidSystem);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(state.source.state, kCGEventSourceStateHIDSystemState);
    const auto event = events.createKeyboardEvent(source, 36, true);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(state.keyboardSource, &state.source);
    EXPECT_EQ(state.virtualKey, 36);
    EXPECT_TRUE(state.keyDown);
    events.setIntegerValueField(*event, platform::eventField::kEventSourceUserData, 0x4D4C);
    events.post(platform::TapLocation::session, *event);
    EXPECT_EQ(state.created.fields[kCGEventSourceUserData], 0x4D4C);
    EXPECT_THAT(state.posted,
                ::testing::ElementsAre(std::pair(kCGSessionEventTap, &state.created)));
    EXPECT_EQ(state.created.flags, CGEventFlags{}) << "no flags are set on a replayed event";
  }
  EXPECT_EQ(state.references[&state.created], 0);
  EXPECT_EQ(state.references[&state.source], 0);
}

TEST_F(MacEventsTest, AKeyboardEventWithoutASourceGetsNone) {
  const auto event = events.createKeyboardEvent(std::nullopt, 36, false);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(state.keyboardSource, nullptr);
  EXPECT_FALSE(state.keyDown);
}

}  // namespace
}  // namespace ml::companion::macos
