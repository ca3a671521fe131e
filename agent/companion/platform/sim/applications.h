#pragma once

// What the simulated applications do with the input that reaches them: they take typed text
// into the focused element, and send the composer's text on Return or on a click in their send
// button, as the chat applications the companion watches do.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/companion/platform/sim/event.h"
#include "agent/companion/platform/sim/transcript.h"
#include "agent/companion/platform/sim/ui.h"

namespace ml::companion::sim {

struct SentMessage {
  std::optional<std::string> bundleID;
  std::string text;

  bool operator==(const SentMessage&) const = default;
};

class Applications {
 public:
  Applications(Ui& ui, Transcript& transcript) : ui_(ui), transcript_(transcript) {}
  Applications(const Applications&) = delete;
  Applications& operator=(const Applications&) = delete;

  // The event reaches the frontmost application, if there is one:
  // - a key-down that types text appends it to the focused element's "AXValue";
  // - a Return or keypad Enter key-down, in a focused "AXTextArea" with a non-empty value, sends
  //   that value and empties it, or appends a line break instead while Shift or Option is held;
  // - a left mouse-button down inside the frame of an element that sends a composer sends that
  //   composer's value, when it is not empty, and empties it.
  void receive(const EventRecord& event);

  // Every message the applications sent, in order.
  std::vector<SentMessage> sent() const;

 private:
  void type(const App& app, const std::string& text);
  void pressSendKey(const App& app, std::int64_t keycode, platform::EventFlags flags);
  void click(const App& app, platform::Point location);
  void send(const App& app, const Node& composer);

  Ui& ui_;
  Transcript& transcript_;
  mutable std::mutex mutex_;
  std::vector<SentMessage> sent_;
};

}  // namespace ml::companion::sim
