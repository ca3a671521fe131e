#include "agent/companion/platform/sim/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ml::companion::sim {
namespace {

using platform::Pid;

// Each copy hands out a handle of its own, as AXUIElementCopyAttributeValue does; handles to
// one element compare equal through the element they name. Node -1 stands for the application
// element of a process that is not running.
class SimElement final : public platform::ElementObject {
 public:
  SimElement(int node, Pid pid) : node(node), pid(pid) {}

  bool equals(const ElementObject& other) const override {
    const auto* sim = dynamic_cast<const SimElement*>(&other);
    return sim != nullptr && sim->node == node && sim->pid == pid;
  }
  std::size_t hash() const override {
    return std::hash<std::int64_t>{}((static_cast<std::int64_t>(node) << 32) ^
                                     static_cast<std::uint32_t>(pid));
  }

  const int node;
  const Pid pid;
};

struct SimBox final : platform::Object {
  explicit SimBox(std::variant<platform::Point, platform::Size> content) : content(content) {}

  const std::variant<platform::Point, platform::Size> content;
};

const SimElement& simElement(const platform::Element& element) {
  return dynamic_cast<const SimElement&>(element.object());
}

const SimBox& simBox(const platform::ValueBox& box) {
  return dynamic_cast<const SimBox&>(box.object());
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string Node::name() const {
  std::lock_guard lock(ui_->mutex_);
  return ui_->node(id_).name;
}

Node Node::add(std::string name, std::string role) const {
  std::lock_guard lock(ui_->mutex_);
  const int child = ui_->newNode(std::move(name), std::move(role), ui_->node(id_).pid);
  ui_->node(child).attributes["AXParent"] = *this;
  std::get<std::vector<Node>>(ui_->node(id_).attributes["AXChildren"]).push_back(Node(ui_, child));
  return Node(ui_, child);
}

Node Node::adopt(const Node& child) const {
  std::lock_guard lock(ui_->mutex_);
  std::get<std::vector<Node>>(ui_->node(id_).attributes["AXChildren"]).push_back(child);
  return *this;
}

Node Node::set(std::string attribute, Value value) const {
  std::lock_guard lock(ui_->mutex_);
  ui_->node(id_).attributes[std::move(attribute)] = std::move(value);
  return *this;
}

Node Node::frame(platform::Rect rect) const {
  set("AXPosition", rect.origin);
  return set("AXSize", rect.size);
}

Node Node::sends(const Node& composer) const {
  std::lock_guard lock(ui_->mutex_);
  ui_->node(id_).sends = composer.id_;
  return *this;
}

Node Node::failReads(std::string attribute, AXError error) const {
  std::lock_guard lock(ui_->mutex_);
  ui_->node(id_).readFailures[std::move(attribute)] = error;
  return *this;
}

Node Node::failFirstReads(std::string attribute, int count, AXError error) const {
  return readsInTurn(std::move(attribute),
                     std::vector<ReadOutcome>(static_cast<std::size_t>(count), error));
}

Node Node::readsInTurn(std::string attribute, std::vector<ReadOutcome> outcomes) const {
  std::lock_guard lock(ui_->mutex_);
  ui_->node(id_).readsInTurn[std::move(attribute)].assign(outcomes.begin(), outcomes.end());
  return *this;
}

Node Node::failWrites(std::string attribute, AXError error) const {
  std::lock_guard lock(ui_->mutex_);
  ui_->node(id_).writeOutcomes[std::move(attribute)] = error;
  return *this;
}

Node Node::ignoreWrites(std::string attribute) const {
  return failWrites(std::move(attribute), AXError::success);
}

Node Node::heal(std::string_view attribute) const {
  std::lock_guard lock(ui_->mutex_);
  const auto drop = [&](auto& scripts) {
    if (const auto found = scripts.find(attribute); found != scripts.end()) scripts.erase(found);
  };
  Ui::NodeData& data = ui_->node(id_);
  drop(data.readsInTurn);
  drop(data.readFailures);
  drop(data.writeOutcomes);
  return *this;
}

void Node::remove() const {
  std::lock_guard lock(ui_->mutex_);
  ui_->node(id_).alive = false;
  for (auto& data : ui_->nodes_) {
    auto children = data.attributes.find("AXChildren");
    if (children == data.attributes.end()) continue;
    if (auto* list = std::get_if<std::vector<Node>>(&children->second)) {
      std::erase_if(*list, [&](const Node& n) { return n.id_ == id_; });
    }
  }
}

bool Node::alive() const {
  std::lock_guard lock(ui_->mutex_);
  return ui_->node(id_).alive;
}

bool Node::has(std::string_view attribute) const {
  std::lock_guard lock(ui_->mutex_);
  return ui_->node(id_).attributes.contains(attribute);
}

Value Node::value(std::string_view attribute) const {
  std::lock_guard lock(ui_->mutex_);
  const auto& attributes = ui_->node(id_).attributes;
  const auto found = attributes.find(attribute);
  if (found == attributes.end()) throw std::out_of_range("no such attribute in the scene");
  return found->second;
}

std::string Node::text(std::string_view attribute) const {
  return std::get<std::string>(value(attribute));
}

Node App::root() const {
  std::lock_guard lock(ui_->mutex_);
  return Node(ui_, ui_->apps_.at(pid_).root);
}

std::optional<std::string> App::bundleID() const {
  std::lock_guard lock(ui_->mutex_);
  return ui_->apps_.at(pid_).info.bundleID;
}

App App::focus(const Node& node) const {
  root().set("AXFocusedUIElement", node);
  return *this;
}

std::optional<Node> App::focused() const {
  const Node app = root();
  if (!app.has("AXFocusedUIElement")) return std::nullopt;
  const Value focus = app.value("AXFocusedUIElement");
  const auto* node = std::get_if<Node>(&focus);
  if (node == nullptr || !node->alive()) return std::nullopt;
  return *node;
}

App Ui::addApplication(AppInfo info) {
  std::lock_guard lock(mutex_);
  if (apps_.contains(info.pid)) throw std::invalid_argument("pid already in use");
  const int root = newNode(fmt::format("app{}", info.pid), "AXApplication", info.pid);
  apps_[info.pid] = AppData{info, root, true};
  return App(this, info.pid);
}

void Ui::bringToFront(const App& app) {
  std::lock_guard lock(mutex_);
  front_ = app.pid();
}

void Ui::clearFront() {
  std::lock_guard lock(mutex_);
  front_.reset();
}

std::optional<App> Ui::front() {
  std::lock_guard lock(mutex_);
  if (!front_) return std::nullopt;
  return App(this, *front_);
}

void Ui::quit(const App& app) {
  std::lock_guard lock(mutex_);
  apps_.at(app.pid()).running = false;
  for (auto& data : nodes_) {
    if (data.pid == app.pid()) data.alive = false;
  }
  if (front_ == app.pid()) front_.reset();
}

void Ui::setTrusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

bool Ui::trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

platform::Element Ui::handle(const Node& node) {
  std::lock_guard lock(mutex_);
  return element(node.id_);
}

std::optional<Node> Ui::composerSentByClickAt(const App& app, platform::Point point) {
  std::lock_guard lock(mutex_);
  for (const NodeData& data : nodes_) {
    if (data.pid != app.pid() || !data.alive || !data.sends) continue;
    const auto frame = frameOf(data);
    if (frame && platform::contains(*frame, point)) return Node(this, *data.sends);
  }
  return std::nullopt;
}

bool Ui::isProcessTrusted(bool prompt) {
  std::lock_guard lock(mutex_);
  trace_.add(prompt ? "trust check with prompt" : "trust check");
  if (prompt) transcript_.accessibilityPromptRequested();
  return trusted_;
}

platform::Element Ui::createApplication(Pid pid) {
  std::lock_guard lock(mutex_);
  trace_.add(fmt::format("application element {}", pid));
  const auto app = apps_.find(pid);
  if (app == apps_.end() || !app->second.running) {
    return platform::Element(std::make_shared<SimElement>(-1, pid));
  }
  return element(app->second.root);
}

platform::CopiedAttribute Ui::copyAttributeValue(const platform::Element& element,
                                                 std::string_view attribute) {
  std::lock_guard lock(mutex_);
  trace_.add(fmt::format("copy {} {}", attribute, nameOf(element)));
  const SimElement& handle = simElement(element);
  if (handle.node < 0) return {AXError::cannotComplete, {}};
  NodeData& data = node(handle.node);
  if (!data.alive) return {AXError::invalidUIElement, {}};
  if (auto scripted = takeScriptedRead(data, attribute)) {
    if (const auto* error = std::get_if<AXError>(&*scripted)) return {*error, {}};
    return {AXError::success, toPlatform(std::get<Value>(*scripted))};
  }
  if (hidesItsTree(handle.node)) {
    if (attribute == "AXChildren") return {AXError::success, std::vector<platform::Element>{}};
    if (attribute == "AXFocusedUIElement") return {AXError::noValue, {}};
  }
  const auto found = data.attributes.find(attribute);
  if (found == data.attributes.end()) return {AXError::attributeUnsupported, {}};
  return {AXError::success, toPlatform(found->second)};
}

AXError Ui::setAttributeValue(const platform::Element& element, std::string_view attribute,
                              std::string_view text) {
  std::lock_guard lock(mutex_);
  trace_.add(fmt::format("set {} {}", attribute, nameOf(element)));
  const SimElement& handle = simElement(element);
  if (handle.node < 0) return AXError::cannotComplete;
  NodeData& data = node(handle.node);
  if (!data.alive) return AXError::invalidUIElement;
  if (const auto scripted = data.writeOutcomes.find(attribute);
      scripted != data.writeOutcomes.end()) {
    return scripted->second;
  }
  const auto found = data.attributes.find(attribute);
  if (found == data.attributes.end()) return AXError::attributeUnsupported;
  found->second = std::string(text);
  return AXError::success;
}

AXError Ui::setBooleanAttributeValue(const platform::Element& element, std::string_view attribute,
                                     bool value) {
  std::lock_guard lock(mutex_);
  trace_.add(fmt::format("set {} {} {}", attribute, nameOf(element), value));
  const SimElement& handle = simElement(element);
  if (handle.node < 0) return AXError::cannotComplete;
  NodeData& data = node(handle.node);
  if (!data.alive) return AXError::invalidUIElement;
  if (const auto scripted = data.writeOutcomes.find(attribute);
      scripted != data.writeOutcomes.end()) {
    return scripted->second;
  }
  AppData& app = apps_.at(data.pid);
  if (!app.info.electron || app.root != handle.node || attribute != "AXManualAccessibility") {
    return AXError::attributeUnsupported;
  }
  app.manualAccessibility = value;
  return AXError::success;
}

bool Ui::hidesItsTree(int id) const {
  const NodeData& data = nodes_.at(static_cast<std::size_t>(id));
  const auto app = apps_.find(data.pid);
  return app != apps_.end() && app->second.root == id && app->second.info.electron &&
         !app->second.manualAccessibility;
}

std::optional<platform::Point> Ui::getPointValue(const platform::ValueBox& box) {
  trace_.add("unpack point");
  const auto* point = std::get_if<platform::Point>(&simBox(box).content);
  return point != nullptr ? std::optional(*point) : std::nullopt;
}

std::optional<platform::Size> Ui::getSizeValue(const platform::ValueBox& box) {
  trace_.add("unpack size");
  const auto* size = std::get_if<platform::Size>(&simBox(box).content);
  return size != nullptr ? std::optional(*size) : std::nullopt;
}

std::optional<platform::RunningApplication> Ui::frontmostApplication() {
  std::lock_guard lock(mutex_);
  trace_.add("frontmost application");
  if (!front_) return std::nullopt;
  return platform::RunningApplication{apps_.at(*front_).info.bundleID, *front_};
}

bool Ui::openURL(std::string_view url) {
  trace_.add(fmt::format("open URL {}", url));
  transcript_.openedUrl(url);
  return true;
}

std::optional<ReadOutcome> Ui::takeScriptedRead(NodeData& data, std::string_view attribute) {
  if (const auto queued = data.readsInTurn.find(attribute);
      queued != data.readsInTurn.end() && !queued->second.empty()) {
    ReadOutcome next = std::move(queued->second.front());
    queued->second.pop_front();
    return next;
  }
  if (const auto failing = data.readFailures.find(attribute); failing != data.readFailures.end()) {
    return failing->second;
  }
  return std::nullopt;
}

int Ui::newNode(std::string name, std::string role, Pid pid) {
  NodeData data;
  data.name = std::move(name);
  data.pid = pid;
  data.attributes["AXRole"] = std::move(role);
  data.attributes["AXChildren"] = std::vector<Node>{};
  nodes_.push_back(std::move(data));
  return static_cast<int>(nodes_.size()) - 1;
}

platform::AttributeValue Ui::toPlatform(const Value& value) {
  using platform::AttributeValue;
  return std::visit(Overloaded{
                        [](const NoValue&) -> AttributeValue { return std::monostate{}; },
                        [&](const Node& n) -> AttributeValue { return element(n.id_); },
                        [](const std::string& text) -> AttributeValue { return text; },
                        [&](const std::vector<Node>& nodes) -> AttributeValue {
                          std::vector<platform::Element> elements;
                          for (const Node& n : nodes) elements.push_back(element(n.id_));
                          return elements;
                        },
                        [](const platform::Point& point) -> AttributeValue {
                          return platform::ValueBox(std::make_shared<SimBox>(point));
                        },
                        [](const platform::Size& size) -> AttributeValue {
                          return platform::ValueBox(std::make_shared<SimBox>(size));
                        },
                        [](double number) -> AttributeValue { return number; },
                        [](const platform::OtherValue& other) -> AttributeValue { return other; },
                    },
                    static_cast<const ValueBase&>(value));
}

platform::Element Ui::element(int id) {
  return platform::Element(std::make_shared<SimElement>(id, node(id).pid));
}

std::optional<platform::Rect> Ui::frameOf(const NodeData& data) {
  const auto position = data.attributes.find("AXPosition");
  const auto size = data.attributes.find("AXSize");
  if (position == data.attributes.end() || size == data.attributes.end()) return std::nullopt;
  const auto* origin = std::get_if<platform::Point>(&position->second);
  const auto* extent = std::get_if<platform::Size>(&size->second);
  if (origin == nullptr || extent == nullptr) return std::nullopt;
  return platform::Rect{*origin, *extent};
}

std::string Ui::nameOf(const platform::Element& element) {
  const SimElement& handle = simElement(element);
  return handle.node < 0 ? fmt::format("app{}", handle.pid) : node(handle.node).name;
}

}  // namespace ml::companion::sim
