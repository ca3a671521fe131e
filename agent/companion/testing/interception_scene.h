#pragma once

#include <optional>
#include <string>

#include "agent/companion/platform/sim/event.h"
#include "agent/companion/testing/send_scene.h"

namespace ml::companion::testing {

// The send scene with a daemon that blocks every send, and the events and states the tap's
// tests set up. Scenes reach into the fixture from case tables, so its parts are public.
class Interception : public SendScene {
 public:
  Interception() { daemon.answer(InspectResult{"block", std::nullopt, std::nullopt}); }

  void composerLastSeen(double secondsAgo) {
    context().lastComposerMatch[std::string(kClaudeID)] =
        desk.clock.now() - platform::Seconds{secondsAgo};
  }
  void cacheSendButton() {
    context().sendButtons.insert_or_assign(std::string(kClaudeID), handle(sendButton));
  }
  sim::EventRecord returnKey(platform::EventFlags flags = 0) {
    return sim::keyDown(RETURN_KEYCODE, flags);
  }
  sim::EventRecord clickOnSend() { return sim::leftMouseDown(centreOf(kSendFrame)); }
  sim::EventRecord clickElsewhere() { return sim::leftMouseDown({10, 10}); }
};

}  // namespace ml::companion::testing
