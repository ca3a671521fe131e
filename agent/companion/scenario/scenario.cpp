#include "agent/companion/scenario/scenario.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <utility>

namespace ml::companion::scenario {
namespace {

using platform::AXError;

struct Token {
  std::string text;
  bool quoted = false;
};

// Thrown inside one line's reading, the parser's own way out of its recursive descent, and
// turned into an error with the line's number before it leaves parse.
struct Bad {
  std::string what;
};

constexpr std::array<std::pair<std::string_view, AXError>, 8> kErrorCodes{{
    {"failure", AXError::failure},
    {"illegal-argument", AXError::illegalArgument},
    {"invalid-element", AXError::invalidUIElement},
    {"cannot-complete", AXError::cannotComplete},
    {"attribute-unsupported", AXError::attributeUnsupported},
    {"no-value", AXError::noValue},
    {"api-disabled", AXError::apiDisabled},
    {"not-implemented", AXError::notImplemented},
}};

constexpr std::array<std::pair<std::string_view, sim::Input::Listening>, 4> kListening{{
    {"yes", sim::Input::Listening::granted},
    {"missing", sim::Input::Listening::missing},
    {"no", sim::Input::Listening::refused},
    {"blind", sim::Input::Listening::blind},
}};

constexpr std::array<std::pair<std::string_view, platform::EventFlags>, 4> kModifiers{{
    {"shift", platform::eventFlag::kShift},
    {"option", platform::eventFlag::kOption},
    {"command", platform::eventFlag::kCommand},
    {"control", platform::eventFlag::kControl},
}};

// A quoted text is a JSON string, escapes and all.
std::string unquote(std::string_view quoted) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(quoted);
  std::string_view text;
  if (parser.parse(padded).get_string().get(text) != simdjson::SUCCESS) {
    throw Bad{fmt::format("bad text {}", quoted)};
  }
  return std::string(text);
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) throw Bad{"unterminated text"};
      tokens.push_back({unquote(line.substr(i, end + 1 - i)), true});
      i = end + 1;
    } else {
      const auto end = line.find_first_of(" \t\r\"", i);
      tokens.push_back({std::string(line.substr(i, end - i)), false});
      i = end == std::string_view::npos ? line.size() : end;
    }
  }
  return tokens;
}

// The words of one line, taken from the front.
class Words {
 public:
  explicit Words(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool done() const { return next_ == tokens_.size(); }
  bool peekStarts(std::string_view prefix) const {
    return !done() && !tokens_[next_].quoted && tokens_[next_].text.starts_with(prefix);
  }
  bool peekIs(std::string_view word) const {
    return !done() && !tokens_[next_].quoted && tokens_[next_].text == word;
  }

  std::string word(std::string_view what) {
    const Token& token = take(what);
    if (token.quoted) throw Bad{fmt::format("expected {}, found a text", what)};
    return token.text;
  }
  std::string text(std::string_view what) {
    const Token& token = take(what);
    if (!token.quoted) throw Bad{fmt::format("expected {} in double quotes", what)};
    return token.text;
  }
  std::string id(std::string_view what) {
    std::string name = word(what);
    const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    if (!valid) throw Bad{fmt::format("bad {} \"{}\"", what, name)};
    return name;
  }
  double number(std::string_view what) {
    const std::string w = word(what);
    // Not std::from_chars: Apple's libc++ reads no floating-point numbers with it.
    std::istringstream in(w);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> std::noskipws >> value;
    if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(value)) {
      throw Bad{fmt::format("bad {} \"{}\"", what, w)};
    }
    return value;
  }
  std::int64_t integer(std::string_view what) {
    const std::string w = word(what);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (error != std::errc{} || end != w.data() + w.size()) {
      throw Bad{fmt::format("bad {} \"{}\"", what, w)};
    }
    return value;
  }
  bool yesNo() {
    const std::string w = word("yes or no");
    if (w != "yes" && w != "no") throw Bad{fmt::format("expected yes or no, found \"{}\"", w)};
    return w == "yes";
  }
  template <std::size_t N, class T>
  T oneOf(std::string_view what, const std::array<std::pair<std::string_view, T>, N>& table) {
    const std::string w = word(what);
    for (const auto& [name, value] : table) {
      if (name == w) return value;
    }
    throw Bad{fmt::format("unknown {} \"{}\"", what, w)};
  }
  void end() {
    if (!done()) throw Bad{fmt::format("unexpected \"{}\"", tokens_[next_].text)};
  }

 private:
  const Token& take(std::string_view what) {
    if (done()) throw Bad{fmt::format("missing {}", what)};
    return tokens_[next_++];
  }

  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

class Reader {
 public:
  Action read(Words& words) {
    const std::string verb = words.word("a command");
    Action action = command(verb, words);
    words.end();
    return action;
  }

  bool ran() const { return ran_; }

 private:
  Action command(const std::string& verb, Words& w) {
    if (verb == "trusted") return Trusted{w.yesNo()};
    if (verb == "input-monitoring") {
      return InputMonitoring{w.oneOf("yes, missing, no or blind", kListening)};
    }
    if (verb == "post-events") return PostEvents{w.yesNo()};
    if (verb == "secure-input") {
      const std::string state = w.word("on or off");
      if (state != "on" && state != "off") throw Bad{"expected on or off"};
      return SecureInput{state == "on"};
    }
    if (verb == "alert-answer") {
      const std::string answer = w.word("open or quit");
      if (answer != "open" && answer != "quit") throw Bad{"expected open or quit"};
      return AlertAnswer{answer == "open"};
    }
    if (verb == "seed") {
      const auto seed = w.integer("seed");
      if (seed < 0) throw Bad{"a seed is a decimal number from 0"};
      return Seed{static_cast<std::uint64_t>(seed)};
    }
    if (verb == "app") return app(w);
    if (verb == "element") return element(w);
    if (verb == "set") return set(w);
    if (verb == "fail") {
      Fail fail{
          existingElementOrApp(w), w.word("an attribute"), w.oneOf("error code", kErrorCodes), {}};
      if (w.peekIs("times")) {
        w.word("times");
        const auto times = w.integer("count");
        if (times < 1) throw Bad{"times must be at least 1"};
        fail.times = static_cast<int>(times);
      }
      return fail;
    }
    if (verb == "fail-write") {
      FailWrite fail{existingElementOrApp(w), w.word("an attribute"), std::nullopt};
      if (w.peekIs("silent")) {
        w.word("silent");
      } else {
        fail.code = w.oneOf("error code", kErrorCodes);
      }
      return fail;
    }
    if (verb == "heal") return Heal{existingElementOrApp(w), w.word("an attribute")};
    if (verb == "remove") return Remove{existingElement(w)};
    if (verb == "quit") return Quit{existingApp(w)};
    if (verb == "front") return Front{w.peekIs("none") ? noneWord(w) : existingApp(w)};
    if (verb == "focus") {
      return Focus{w.peekIs("none") ? noneWord(w) : std::optional(existingElement(w))};
    }
    if (verb == "run") {
      if (ran_) throw Bad{"a second run"};
      ran_ = true;
      return Run{};
    }
    return acting(verb, w);
  }

  Action acting(const std::string& verb, Words& w) {
    static const std::set<std::string, std::less<>> verbs{"type", "key",         "click",
                                                          "wait", "disable-tap", "show"};
    if (!verbs.contains(verb)) throw Bad{fmt::format("unknown command \"{}\"", verb)};
    if (!ran_) throw Bad{fmt::format("{} comes after run", verb)};
    if (verb == "type") return Type{w.text("the text")};
    if (verb == "key") {
      Key key{0, 0};
      if (w.peekIs("return")) {
        w.word("return");
        key.keycode = platform::keyCode::kReturn;
      } else {
        key.keycode = w.integer("key code");
      }
      while (!w.done()) key.flags |= w.oneOf("modifier", kModifiers);
      return key;
    }
    if (verb == "click") {
      if (!w.done() && isNumber(w)) {
        const double x = w.number("x");
        return Click{std::nullopt, {x, w.number("y")}};
      }
      std::string element = existingElement(w);
      if (!framed_.contains(element)) {
        throw Bad{fmt::format("element \"{}\" has no frame to click", element)};
      }
      return Click{std::move(element), {}};
    }
    if (verb == "wait") {
      const double seconds = w.number("seconds");
      if (seconds < 0) throw Bad{"time does not run backwards"};
      return Wait{platform::Seconds{seconds}};
    }
    if (verb == "disable-tap") {
      const std::string why = w.word("timeout or user");
      if (why != "timeout" && why != "user") throw Bad{"expected timeout or user"};
      return DisableTap{why == "timeout"};
    }
    return Show{existingElement(w)};
  }

  AppDecl app(Words& w) {
    AppDecl decl{newName(w), std::nullopt, 0};
    if (w.peekIs("none")) {
      w.word("none");
    } else {
      decl.bundleID = w.text("the bundle identifier");
    }
    if (w.peekIs("pid")) {
      w.word("pid");
      const auto pid = w.integer("pid");
      if (pid <= 0 || pid > std::numeric_limits<platform::Pid>::max()) {
        throw Bad{fmt::format("bad pid {}", pid)};
      }
      decl.pid = static_cast<platform::Pid>(pid);
      if (!pids_.insert(decl.pid).second) throw Bad{fmt::format("pid {} is taken", decl.pid)};
    }
    if (w.peekIs("electron")) {
      w.word("electron");
      decl.electron = true;
    }
    apps_.insert(decl.id);
    return decl;
  }

  ElementDecl element(Words& w) {
    ElementDecl decl;
    decl.id = newName(w);
    decl.role = w.word("a role");
    if (w.word("in") != "in") throw Bad{"expected in"};
    decl.parent = w.id("parent");
    if (!apps_.contains(decl.parent) && !elements_.contains(decl.parent)) {
      throw Bad{fmt::format("unknown parent \"{}\"", decl.parent)};
    }
    while (!w.done()) {
      const std::string option = w.word("an option");
      if (option == "value") {
        decl.value = w.text("the value");
      } else if (option == "title") {
        decl.title = w.text("the title");
      } else if (option == "description") {
        decl.description = w.text("the description");
      } else if (option == "domid") {
        decl.domIdentifier = w.text("the DOM identifier");
      } else if (option == "frame") {
        const double x = w.number("x");
        const double y = w.number("y");
        const double width = w.number("width");
        decl.frame = platform::Rect{{x, y}, {width, w.number("height")}};
      } else if (option == "sends") {
        decl.sends = existingElement(w);
      } else {
        throw Bad{fmt::format("unknown option \"{}\"", option)};
      }
    }
    elements_.insert(decl.id);
    if (decl.frame) framed_.insert(decl.id);
    return decl;
  }

  Set set(Words& w) {
    Set set{existingElementOrApp(w), w.word("an attribute"), NoneValue{}};
    if (w.peekIs("none")) {
      w.word("none");
    } else if (w.peekIs("element")) {
      w.word("element");
      set.value = ElementRef{existingElement(w)};
    } else if (!w.done() && isNumber(w)) {
      set.value = w.number("number");
    } else {
      set.value = w.text("a value");
    }
    return set;
  }

  static bool isNumber(const Words& w) {
    for (const char* start : {"-", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "."}) {
      if (w.peekStarts(start)) return true;
    }
    return false;
  }

  std::optional<std::string> noneWord(Words& w) {
    w.word("none");
    return std::nullopt;
  }
  std::string newName(Words& w) {
    std::string name = w.id("name");
    if (apps_.contains(name) || elements_.contains(name)) {
      throw Bad{fmt::format("\"{}\" is already declared", name)};
    }
    return name;
  }
  std::string existingApp(Words& w) {
    std::string name = w.id("application");
    if (!apps_.contains(name)) throw Bad{fmt::format("unknown application \"{}\"", name)};
    return name;
  }
  // An application stands for its application element.
  std::string existingElementOrApp(Words& w) {
    std::string name = w.id("element");
    if (!elements_.contains(name) && !apps_.contains(name)) {
      throw Bad{fmt::format("unknown element \"{}\"", name)};
    }
    return name;
  }
  std::string existingElement(Words& w) {
    std::string name = w.id("element");
    if (!elements_.contains(name)) throw Bad{fmt::format("unknown element \"{}\"", name)};
    return name;
  }

  std::set<std::string, std::less<>> apps_;
  std::set<std::string, std::less<>> elements_;
  std::set<std::string, std::less<>> framed_;
  std::set<platform::Pid> pids_;
  bool ran_ = false;

 public:
  // An application declared without a pid gets the lowest one from 1000 up that no other takes.
  void assignPids(Scenario& scenario) {
    platform::Pid next = kFirstAssignedPid;
    for (auto& command : scenario.commands) {
      auto* decl = std::get_if<AppDecl>(&command.action);
      if (decl == nullptr || decl->pid != 0) continue;
      while (pids_.contains(next)) ++next;
      decl->pid = next++;
    }
  }

 private:
  static constexpr platform::Pid kFirstAssignedPid = 1000;
};

}  // namespace

Error scenarioError(ErrorKind kind, int line, std::string_view what) {
  return Error{kind, fmt::format("{}: {}", line, what)};
}

Result<Scenario> parse(std::istream& in) {
  Scenario scenario;
  Reader reader;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    try {
      Words words(tokenize(line));
      if (words.done()) continue;
      scenario.commands.push_back({number, reader.read(words)});
    } catch (const Bad& bad) {
      return scenarioError(ErrorKind::malformed, number, bad.what);
    }
  }
  if (in.bad()) return scenarioError(ErrorKind::system, 0, "cannot be read");
  if (!reader.ran()) scenario.commands.push_back({0, Run{}});
  reader.assignPids(scenario);
  return scenario;
}

}  // namespace ml::companion::scenario
