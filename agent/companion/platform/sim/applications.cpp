#include "agent/companion/platform/sim/applications.h"

namespace ml::companion::sim {
namespace {

std::optional<std::string> textOf(const Node& node, std::string_view attribute) {
  if (!node.has(attribute)) return std::nullopt;
  const Value value = node.value(attribute);
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? std::optional(*text) : std::nullopt;
}

}  // namespace

void Applications::receive(const EventRecord& event) {
  const auto app = ui_.front();
  if (!app) return;
  if (event.type == platform::eventType::kKeyDown) {
    const auto keycode = event.fields.find(platform::eventField::kKeyboardEventKeycode);
    if (keycode != event.fields.end() && platform::isSendKey(keycode->second)) {
      pressSendKey(*app, keycode->second, event.flags);
    } else if (!event.text.empty()) {
      type(*app, event.text);
    }
  } else if (event.type == platform::eventType::kLeftMouseDown) {
    click(*app, event.location);
  }
}

std::vector<SentMessage> Applications::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void Applications::type(const App& app, const std::string& text) {
  const auto focused = app.focused();
  if (!focused) return;
  // A field that has never held text takes the first character as its whole value.
  const auto value = focused->has("AXValue") ? textOf(*focused, "AXValue") : std::string();
  if (value) focused->set("AXValue", *value + text);
}

void Applications::pressSendKey(const App& app, std::int64_t keycode, platform::EventFlags flags) {
  if (keycode == platform::keyCode::kReturn) {
    transcript_.receivedReturn(app.bundleID(), flags);
  } else {
    transcript_.receivedEnter(app.bundleID(), flags);
  }
  const auto composer = app.focused();
  if (!composer || textOf(*composer, "AXRole") != "AXTextArea") return;
  const auto value = textOf(*composer, "AXValue");
  if (!value || value->empty()) return;
  if ((flags & (platform::eventFlag::kShift | platform::eventFlag::kOption)) != 0) {
    composer->set("AXValue", *value + "\n");
  } else {
    send(app, *composer);
  }
}

void Applications::click(const App& app, platform::Point location) {
  transcript_.receivedClick(app.bundleID(), location);
  if (const auto composer = ui_.composerSentByClickAt(app, location)) send(app, *composer);
}

void Applications::send(const App& app, const Node& composer) {
  const auto text = textOf(composer, "AXValue");
  if (!text || text->empty()) return;
  composer.set("AXValue", std::string());
  transcript_.sent(app.bundleID(), *text);
  std::lock_guard lock(mutex_);
  sent_.push_back({app.bundleID(), *text});
}

}  // namespace ml::companion::sim
