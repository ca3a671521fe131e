#pragma once

// Keyboard and mouse input of the simulated desktop: the event tap, events a scene injects as
// if the user produced them, and events the companion synthesizes and posts.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/applications.h"
#include "agent/companion/platform/sim/event.h"
#include "agent/companion/platform/sim/main_loop.h"
#include "agent/companion/platform/sim/trace.h"
#include "agent/companion/platform/sim/transcript.h"
#include "agent/companion/platform/sim/ui.h"

namespace ml::companion::sim {

struct PostedEvent {
  platform::TapLocation location;
  EventRecord event;

  bool operator==(const PostedEvent&) const = default;
};

enum class Fate { passed, deleted };

class Input final : public platform::Events {
 public:
  Input(Trace& trace, Transcript& transcript, MainLoop& loop, Ui& ui, Applications& applications)
      : trace_(trace), transcript_(transcript), loop_(loop), ui_(ui), applications_(applications) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The Input Monitoring permission (granted by default). Without it the listen preflight says
  // no, and the tap is what the scene makes of it: missing, made and hearing everything, as
  // macOS makes an active tap with the Accessibility permission alone; refused, not made at all;
  // blind, made without its keyboard events. The last two are what a Mac might do instead.
  enum class Listening { granted, missing, refused, blind };
  void setInputMonitoring(Listening listening);
  // The permission to post events (granted by default). Without it the post preflight says no
  // and posted events reach nothing.
  void setPostEvents(bool granted);
  // CGEventCreateKeyboardEvent yields nothing for key-down or for key-up events.
  void failKeyboardEvents(bool keyDown);
  // Secure Event Input (off by default): while on, key events pass the tap unseen, and the
  // query of it answers true.
  void setSecureInput(bool on);

  // The user produces an event, on the main thread: it goes through the tap when the tap is
  // enabled, on the run loop and listening for its type, and what the tap lets through reaches
  // the frontmost application. An active tap whose process has lost the Accessibility
  // permission is disabled by the event instead, as by user input, and told so; the event goes
  // on untapped. The event's modifier flags are held while it is handled, so
  // that keyboard events made meanwhile from the HID system state carry them too.
  Fate inject(const EventRecord& event);
  // The user types: for each character (each code point), a key-down and a key-up with key
  // code 0 carrying it.
  void type(std::string_view text);
  // The user presses and lets go of a key with the modifiers held; the key-down's fate.
  Fate key(std::int64_t keycode, platform::EventFlags flags = 0);
  // The user presses and lets go of the left mouse button at `location`; the press's fate.
  Fate click(platform::Point location);
  // The system turns the tap off and tells its callback with `notification`
  // (tapDisabledByTimeout or tapDisabledByUserInput).
  void disableTap(platform::EventType notification);
  bool tapEnabled() const;

  // Events the companion posted, as they were at posting.
  std::vector<PostedEvent> posted() const;
  // Events that reached an application, as the tap left them.
  std::vector<EventRecord> delivered() const;

  std::optional<platform::Tap> tapCreate(platform::TapLocation location,
                                         platform::TapPlacement placement,
                                         platform::TapOptions options,
                                         std::uint64_t eventsOfInterest,
                                         platform::TapCallback callback) override;
  void tapEnable(const platform::Tap& tap, bool enable) override;
  std::optional<platform::EventSource> sourceCreate(platform::EventSourceState state) override;
  std::optional<platform::Event> createKeyboardEvent(
      const std::optional<platform::EventSource>& source, std::uint16_t virtualKey,
      bool keyDown) override;
  void setIntegerValueField(const platform::Event& event, platform::EventField field,
                            std::int64_t value) override;
  // Events posted at the HID or session location pass the companion's own tap on their way
  // (when the main thread next serves its run loop); at the annotated-session location they
  // go straight to the application.
  void post(platform::TapLocation location, const platform::Event& event) override;
  bool preflightListenEventAccess() override;
  // Traced, and told in the transcript; the grant stays as the scene set it.
  bool requestListenEventAccess() override;
  bool preflightPostEventAccess() override;
  bool requestPostEventAccess() override;
  bool isSecureEventInputEnabled() override;

 private:
  struct SimTap;

  Fate deliver(EventRecord event);
  // The tap's own disabling: the transcript says so and the callback is told.
  void disable(const std::shared_ptr<SimTap>& tap, platform::EventType notification);
  void reachApplication(EventRecord event);

  Trace& trace_;
  Transcript& transcript_;
  MainLoop& loop_;
  Ui& ui_;
  Applications& applications_;
  mutable std::mutex mutex_;
  std::shared_ptr<SimTap> tap_;
  Listening listening_ = Listening::granted;
  bool postEvents_ = true;
  bool failKeyDown_ = false;
  bool failKeyUp_ = false;
  bool secureInput_ = false;
  platform::EventFlags heldFlags_ = 0;
  std::vector<PostedEvent> posted_;
  std::vector<EventRecord> delivered_;
};

}  // namespace ml::companion::sim
