#pragma once

// The simulated desktop: everything the companion reaches of macOS, run in-process and in
// virtual time. A scene builds applications and their trees through `ui`, produces input
// through `input`, lets time pass and serves the main thread through `loop`, and reads back
// `trace` (the companion's platform calls), `transcript` (what happened on the desktop),
// `applications.sent()`, `input.posted()` and the state of the tree.

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/applications.h"
#include "agent/companion/platform/sim/clock.h"
#include "agent/companion/platform/sim/input.h"
#include "agent/companion/platform/sim/main_loop.h"
#include "agent/companion/platform/sim/session.h"
#include "agent/companion/platform/sim/trace.h"
#include "agent/companion/platform/sim/transcript.h"
#include "agent/companion/platform/sim/ui.h"

namespace ml::companion::sim {

// Build it on the thread that plays the companion's main thread.
class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  platform::Platform platform() {
    return {ui, ui, input, loop, loop, clock, clock, session, session, session, session};
  }

  Trace trace;
  Transcript transcript;
  VirtualClock clock{trace};
  Ui ui{trace, transcript};
  MainLoop loop{trace, clock};
  Applications applications{ui, transcript};
  Input input{trace, transcript, loop, ui, applications};
  Session session{trace, transcript};
};

}  // namespace ml::companion::sim
