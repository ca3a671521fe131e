#pragma once

// The companion's platform on macOS: one object per family, each a thin mapping onto the
// system frameworks. Build it on the main thread.

#include "agent/companion/platform/macos/accessibility.h"
#include "agent/companion/platform/macos/app_kit.h"
#include "agent/companion/platform/macos/events.h"
#include "agent/companion/platform/macos/foundation.h"
#include "agent/companion/platform/macos/main_thread.h"
#include "agent/companion/platform/macos/user_notifications.h"
#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  platform::Platform platform() {
    return {accessibility_, workspace_, events_, mainThread_,    dispatch_, clock_,
            sleep_,         uuids_,     appKit_, notifications_, process_};
  }

 private:
  Accessibility accessibility_;
  Workspace workspace_;
  Events events_;
  MainThread mainThread_;
  Dispatch dispatch_;
  Clock clock_;
  ThreadSleep sleep_;
  Uuids uuids_;
  AppKit appKit_;
  UserNotifications notifications_;
  Process process_;
};

}  // namespace ml::companion::macos
