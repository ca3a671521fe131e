#pragma once

// A scenario file for the simulated desktop, read into commands. Reading checks everything
// that can be checked before the desktop exists (words, numbers, texts, names declared before
// use), so that a bad file is refused with its line before anything runs.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/input.h"
#include "common/result.h"

namespace ml::companion::scenario {

// Setting up.
struct Trusted {
  bool yes;
};
struct InputMonitoring {
  sim::Input::Listening listening;
};
struct PostEvents {
  bool yes;
};
struct SecureInput {
  bool on;
};
struct AlertAnswer {
  bool open;
};
struct Seed {
  std::uint64_t value;
};
struct AppDecl {
  std::string id;
  std::optional<std::string> bundleID;
  platform::Pid pid;  // one is assigned when the file gives none
  bool electron = false;
};
struct ElementDecl {
  std::string id;
  std::string role;
  std::string parent;
  std::optional<std::string> value;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> domIdentifier;
  std::optional<platform::Rect> frame;
  std::optional<std::string> sends;
};
struct NoneValue {};
struct ElementRef {
  std::string id;
};
using SetValue = std::variant<std::string, double, NoneValue, ElementRef>;
struct Set {
  std::string id;
  std::string attribute;
  SetValue value;
};
struct Fail {
  std::string id;
  std::string attribute;
  platform::AXError code;
  std::optional<int> times;
};
struct FailWrite {
  std::string id;
  std::string attribute;
  std::optional<platform::AXError> code;  // none: the write reports success and changes nothing
};
struct Heal {
  std::string id;
  std::string attribute;
};
struct Remove {
  std::string id;
};
struct Quit {
  std::string app;
};
struct Front {
  std::optional<std::string> app;
};
struct Focus {
  std::optional<std::string> element;
};
struct Run {};

// Acting, after `run`.
struct Type {
  std::string text;
};
struct Key {
  std::int64_t keycode;
  platform::EventFlags flags;
};
struct Click {
  std::optional<std::string> element;  // or the point
  platform::Point point;
};
struct Wait {
  platform::Seconds duration;
};
struct DisableTap {
  bool timeout;  // else by user input
};
struct Show {
  std::string id;
};

using Action = std::variant<Trusted, InputMonitoring, PostEvents, AlertAnswer, Seed, AppDecl,
                            ElementDecl, Set, Fail, FailWrite, Heal, Remove, Quit, Front, Focus,
                            Run, Type, Key, Click, Wait, DisableTap, Show, SecureInput>;

struct Command {
  int line;
  Action action;
};

struct Scenario {
  std::vector<Command> commands;  // a `run` is added at the end when the file has none
};

// An error in a scenario file, its text the line's number and what is wrong there ("3: unknown
// command \"fly\""); line 0 when the file could not be read at all.
Error scenarioError(ErrorKind kind, int line, std::string_view what);

// The scenario, or the first line that breaks the language (malformed), or why the file could
// not be read (system).
Result<Scenario> parse(std::istream& in);

}  // namespace ml::companion::scenario
