#include "agent/companion/scenario/player.h"

namespace ml::companion::scenario {
namespace {

constexpr int kOpenButton = 0;
constexpr int kQuitButton = 1;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

platform::Point centreOf(const platform::Rect& r) {
  return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

}  // namespace

Player::Player(sim::Desktop& desk, Scenario scenario)
    : desk_(desk), scenario_(std::move(scenario)) {
  desk_.session.pressAlertButton(kQuitButton);
}

int Player::play(const std::function<int()>& startCompanion) {
  for (; next_ < scenario_.commands.size(); ++next_) {
    if (std::holds_alternative<Run>(scenario_.commands[next_].action)) break;
    apply(scenario_.commands[next_].action);
  }
  ++next_;
  desk_.loop.setRunLoopBody([this] { playActing(); });
  return startCompanion();
}

sim::Node Player::elementOrApp(const std::string& id) {
  const auto app = apps_.find(id);
  return app != apps_.end() ? app->second.root() : element(id);
}

void Player::playActing() {
  for (; next_ < scenario_.commands.size(); ++next_) {
    desk_.loop.settle();
    apply(scenario_.commands[next_].action);
  }
}

void Player::apply(const Action& action) {
  std::visit(
      Overloaded{
          [&](const Trusted& c) { desk_.ui.setTrusted(c.yes); },
          [&](const InputMonitoring& c) { desk_.input.setInputMonitoring(c.listening); },
          [&](const PostEvents& c) { desk_.input.setPostEvents(c.yes); },
          [&](const SecureInput& c) { desk_.input.setSecureInput(c.on); },
          [&](const AlertAnswer& c) {
            desk_.session.pressAlertButton(c.open ? kOpenButton : kQuitButton);
          },
          [&](const Seed& c) { desk_.session.seedRandom(c.value); },
          [&](const AppDecl& c) {
            apps_.emplace(c.id, desk_.ui.addApplication({c.bundleID, c.pid, c.electron}));
          },
          [&](const ElementDecl& c) {
            const auto app = apps_.find(c.parent);
            const sim::Node parent = app != apps_.end() ? app->second.root() : element(c.parent);
            sim::Node node = parent.add(c.id, c.role);
            if (c.value) node.set("AXValue", *c.value);
            if (c.title) node.set("AXTitle", *c.title);
            if (c.description) node.set("AXDescription", *c.description);
            if (c.domIdentifier) node.set("AXDOMIdentifier", *c.domIdentifier);
            if (c.frame) {
              node.frame(*c.frame);
              frames_[c.id] = *c.frame;
            }
            if (c.sends) node.sends(element(*c.sends));
            appOfElement_[c.id] = app != apps_.end() ? c.parent : appOfElement_.at(c.parent);
            elements_.emplace(c.id, node);
          },
          [&](const Set& c) {
            elementOrApp(c.id).set(
                c.attribute,
                std::visit(Overloaded{
                               [](const std::string& text) -> sim::Value { return text; },
                               [](double number) -> sim::Value { return number; },
                               [](const NoneValue&) -> sim::Value { return sim::kNoValue; },
                               [&](const ElementRef& r) -> sim::Value { return element(r.id); },
                           },
                           c.value));
          },
          [&](const Fail& c) {
            if (c.times) {
              elementOrApp(c.id).failFirstReads(c.attribute, *c.times, c.code);
            } else {
              elementOrApp(c.id).failReads(c.attribute, c.code);
            }
          },
          [&](const FailWrite& c) {
            if (c.code) {
              elementOrApp(c.id).failWrites(c.attribute, *c.code);
            } else {
              elementOrApp(c.id).ignoreWrites(c.attribute);
            }
          },
          [&](const Heal& c) { elementOrApp(c.id).heal(c.attribute); },
          [&](const Remove& c) { element(c.id).remove(); },
          [&](const Quit& c) { desk_.ui.quit(apps_.at(c.app)); },
          [&](const Front& c) {
            if (c.app) {
              desk_.ui.bringToFront(apps_.at(*c.app));
            } else {
              desk_.ui.clearFront();
            }
          },
          [&](const Focus& c) {
            if (c.element) {
              apps_.at(appOfElement_.at(*c.element)).focus(element(*c.element));
            } else if (const auto front = desk_.ui.front()) {
              front->root().set("AXFocusedUIElement", sim::kNoValue);
            }
          },
          [&](const Run&) {},
          [&](const Type& c) { desk_.input.type(c.text); },
          [&](const Key& c) { desk_.input.key(c.keycode, c.flags); },
          [&](const Click& c) {
            desk_.input.click(c.element ? centreOf(frames_.at(*c.element)) : c.point);
          },
          [&](const Wait& c) { desk_.loop.advance(c.duration); },
          [&](const DisableTap& c) {
            desk_.input.disableTap(c.timeout ? platform::eventType::kTapDisabledByTimeout
                                             : platform::eventType::kTapDisabledByUserInput);
          },
          [&](const Show& c) {
            const sim::Node& node = element(c.id);
            std::optional<std::string> text;
            if (node.has("AXValue")) {
              const sim::Value value = node.value("AXValue");
              if (const auto* held = std::get_if<std::string>(&value)) text = *held;
            }
            desk_.transcript.shown(c.id, text);
          },
      },
      action);
}

}  // namespace ml::companion::scenario
