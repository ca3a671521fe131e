#pragma once

// The applications of the simulated desktop and their accessibility trees, served through the
// Accessibility and Workspace interfaces as macOS would serve them.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/trace.h"
#include "agent/companion/platform/sim/transcript.h"

namespace ml::companion::sim {

using platform::AXError;

class Ui;
struct Value;
struct ReadOutcome;

// One user-interface element, as a scene builds and inspects it. Every element has a name,
// which is how the trace shows it. A new element has its role, no children and its parent.
// Setters return the element so that a scene can chain them.
class Node {
 public:
  std::string name() const;

  // A new element, appended to this element's "AXChildren", with this one as its "AXParent".
  Node add(std::string name, std::string role) const;
  // Lists an existing element as a further child, leaving its "AXParent" alone: an element
  // reachable from two parents, or from below itself.
  Node adopt(const Node& child) const;
  Node set(std::string attribute, Value value) const;
  // "AXPosition" and "AXSize" as point and size boxes.
  Node frame(platform::Rect rect) const;
  // A click inside this element's frame makes its application send the composer's text, as a
  // send button does.
  Node sends(const Node& composer) const;

  // Reads of the attribute fail with `error`: every read, or only the first `count`.
  Node failReads(std::string attribute, AXError error) const;
  Node failFirstReads(std::string attribute, int count,
                      AXError error = AXError::cannotComplete) const;
  // The next reads of the attribute give these outcomes in turn, ahead of any other script;
  // later reads give what they gave before.
  Node readsInTurn(std::string attribute, std::vector<ReadOutcome> outcomes) const;
  // Writes of the attribute are refused with `error` and change nothing.
  Node failWrites(std::string attribute, AXError error) const;
  // Writes of the attribute report success and change nothing, as some text views do.
  Node ignoreWrites(std::string attribute) const;
  // Drops whatever was scripted for reads and writes of the attribute.
  Node heal(std::string_view attribute) const;
  // The element goes away: it leaves its parent's children, and reads of it fail.
  void remove() const;

  bool alive() const;
  bool has(std::string_view attribute) const;
  Value value(std::string_view attribute) const;
  // The attribute's text; a scene error when it holds something else.
  std::string text(std::string_view attribute) const;

 private:
  friend class Ui;
  friend class App;
  Node(Ui* ui, int id) : ui_(ui), id_(id) {}

  Ui* ui_;
  int id_;
};

struct NoValue {
  bool operator==(const NoValue&) const = default;
};
inline constexpr NoValue kNoValue{};

using ValueBase = std::variant<NoValue, Node, std::string, std::vector<Node>, platform::Point,
                               platform::Size, double, platform::OtherValue>;

// An attribute value as a scene writes it: NoValue is a successful read without a value;
// points and sizes are handed out as boxes.
struct Value : ValueBase {
  using ValueBase::ValueBase;
};

// A scripted read: it fails with the code, or succeeds with the value in place of the
// attribute's own.
struct ReadOutcome : std::variant<AXError, Value> {
  using variant::variant;
};

struct AppInfo {
  std::optional<std::string> bundleID;
  platform::Pid pid = 0;
  // As an Electron application, its application element shows no children and no focused
  // element until an assistive client sets "AXManualAccessibility" to true on it.
  bool electron = false;
};

// A running application; its application element is named "app" followed by the pid.
class App {
 public:
  Node root() const;
  platform::Pid pid() const { return pid_; }
  std::optional<std::string> bundleID() const;
  // Makes the element the application's "AXFocusedUIElement".
  App focus(const Node& node) const;
  // The live element its "AXFocusedUIElement" holds, if any.
  std::optional<Node> focused() const;

 private:
  friend class Ui;
  App(Ui* ui, platform::Pid pid) : ui_(ui), pid_(pid) {}

  Ui* ui_;
  platform::Pid pid_;
};

class Ui final : public platform::Accessibility, public platform::Workspace {
 public:
  Ui(Trace& trace, Transcript& transcript) : trace_(trace), transcript_(transcript) {}
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  App addApplication(AppInfo info);
  void bringToFront(const App& app);
  // No application is frontmost.
  void clearFront();
  std::optional<App> front();
  // The application quits: its elements go away, and its pid answers no more.
  void quit(const App& app);
  // Whether the user has granted the Accessibility permission (granted by default).
  void setTrusted(bool trusted);
  // The permission as it stands, asked without a platform call.
  bool trusted();
  // A handle to the element as the platform would hand one out, without a platform call: for
  // a scene that needs an element to start from.
  platform::Element handle(const Node& node);
  // The composer that a click at `point` in the application sends: that of its first live
  // element, in the order they were made, that sends one and whose frame holds the point.
  std::optional<Node> composerSentByClickAt(const App& app, platform::Point point);

  bool isProcessTrusted(bool prompt) override;
  platform::Element createApplication(platform::Pid pid) override;
  platform::CopiedAttribute copyAttributeValue(const platform::Element& element,
                                               std::string_view attribute) override;
  AXError setAttributeValue(const platform::Element& element, std::string_view attribute,
                            std::string_view text) override;
  // Only an Electron application's element takes "AXManualAccessibility"; any other Boolean
  // write is unsupported, unless a failure is scripted for it.
  AXError setBooleanAttributeValue(const platform::Element& element, std::string_view attribute,
                                   bool value) override;
  std::optional<platform::Point> getPointValue(const platform::ValueBox& box) override;
  std::optional<platform::Size> getSizeValue(const platform::ValueBox& box) override;

  std::optional<platform::RunningApplication> frontmostApplication() override;
  bool openURL(std::string_view url) override;

 private:
  friend class Node;
  friend class App;

  template <class T>
  using PerAttribute = std::map<std::string, T, std::less<>>;

  struct NodeData {
    std::string name;
    platform::Pid pid = 0;
    bool alive = true;
    std::optional<int> sends;
    PerAttribute<Value> attributes;
    PerAttribute<std::deque<ReadOutcome>> readsInTurn;
    PerAttribute<AXError> readFailures;
    // AXError::success: the write is ignored.
    PerAttribute<AXError> writeOutcomes;
  };

  struct AppData {
    AppInfo info;
    int root = 0;
    bool running = true;
    bool manualAccessibility = false;
  };

  // Whether the node is the element of an Electron application still waiting for the switch.
  bool hidesItsTree(int node) const;

  // The scripted outcome of the next read, if any; it is used up when it came in turn.
  static std::optional<ReadOutcome> takeScriptedRead(NodeData& data, std::string_view attribute);
  int newNode(std::string name, std::string role, platform::Pid pid);
  NodeData& node(int id) { return nodes_.at(static_cast<std::size_t>(id)); }
  platform::AttributeValue toPlatform(const Value& value);
  platform::Element element(int id);
  std::string nameOf(const platform::Element& element);
  static std::optional<platform::Rect> frameOf(const NodeData& data);

  Trace& trace_;
  Transcript& transcript_;
  std::recursive_mutex mutex_;
  std::vector<NodeData> nodes_;
  std::map<platform::Pid, AppData> apps_;
  std::optional<platform::Pid> front_;
  bool trusted_ = true;
};

}  // namespace ml::companion::sim
