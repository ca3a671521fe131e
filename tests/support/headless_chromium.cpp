/*
 * Forks a browser process and turns page actions into DevTools commands, exchanged as NUL-ended
 * JSON over two pipes. The public actions build their parameters as JSON text and go through call,
 * which writes one command and then reads messages with nextMessage until the answer bearing its
 * id arrives. Events met on the way go to serveEvent, so paused requests are dealt with while some
 * call is waiting, not in the background. Page commands carry session_, which the constructor must
 * obtain first through browser-level commands. Failures surface as std::runtime_error, while
 * waitFor reports a timeout as false.
 */
#include "tests/support/headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/json.h"

namespace ml::testing {
namespace {

// Long enough for a loaded machine; a browser that says nothing for this long has hung.
constexpr std::chrono::seconds kAnswerLimit{60};
// Bounds a whole waitFor, whereas kAnswerLimit bounds a single wait for bytes from the browser.
constexpr std::chrono::seconds kConditionLimit{20};
constexpr std::chrono::milliseconds kConditionPoll{20};

// Returns the text as a quoted JSON string, so URLs and script containing quotes or backslashes
// can be spliced into a command's parameters.
std::string jsonText(std::string_view text) {
  std::string out;
  json::appendQuoted(out, text, json::Escaping::plain);
  return out;
}

// The returned element points into the parser's own storage: it, and string views taken from it,
// last until the parser parses again or is destroyed. Callers therefore keep the parser alive
// beside the element and copy what must outlive it.
simdjson::dom::element parsed(simdjson::dom::parser& parser, const std::string& message) {
  simdjson::dom::element element;
  if (parser.parse(message).get(element) != simdjson::SUCCESS) {
    throw std::runtime_error("DevTools sent what is not JSON: " + message.substr(0, 200));
  }
  return element;
}

// Gathers six bits per character and emits a byte whenever eight are waiting. For "TWFu", T is 19
// and W is 22, so bits is 1238 with count 12; count drops to 4 and 1238 >> 4 is 77, the letter M.
// The four bits left over begin the next byte. High bits shifted out of the unsigned value belong
// to bytes already emitted.
std::string base64Decoded(std::string_view text) {
  std::string bytes;
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else {
      continue;  // padding
    }
    bits = (bits << 6) | static_cast<unsigned int>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace

HeadlessChromium::HeadlessChromium(const std::string& program, const TempDir& dir, int width,
                                   int height, const std::string& timeZone) {
  int toBrowser[2];
  int fromBrowser[2];
  // Close-on-exec keeps the original pipe ends out of the browser program, which gets just the
  // copies made on 3 and 4. An inherited writing end of its own command pipe would keep it from
  // seeing end of file there.
  if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Chromium's own flags: no sandbox, because CI runs the tests as root, which the sandbox
  // refuses (the page is the project's own).
  std::vector<std::string> arguments{
      program,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--no-first-run",
      "--hide-scrollbars",
      "--user-data-dir=" + (dir / "chromium-profile"),
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--remote-debugging-pipe",
      "about:blank"};
  // This is the child's whole environment, with nothing inherited from the test. execve does not
  // search PATH either, so the program must be given as a path.
  std::vector<std::string> environment{"HOME=" + dir.path(), "TZ=" + timeZone};
  const std::string log = dir / "chromium.err";

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (err < 0 || nothing < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(err, STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    // The pipe's ends move above the descriptors Chromium reads first, so that neither is 3 or
    // 4 already; dup2 then gives 3 and 4 without close-on-exec.
    const int commands = ::fcntl(toBrowser[0], F_DUPFD_CLOEXEC, 10);
    const int answers = ::fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10);
    if (commands < 0 || answers < 0 || ::dup2(commands, 3) < 0 || ::dup2(answers, 4) < 0) {
      ::_exit(127);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  // With the browser's ends closed on this side, the answers pipe reaches end of file once the
  // browser is gone, and nextMessage throws instead of waiting out its limit.
  commands_ = toBrowser[1];
  answers_ = fromBrowser[0];

  simdjson::dom::parser parser;
  // No separate wait for start-up is needed: the command stays in the pipe until the browser reads
  // it, and call blocks for the answer.
  const std::string targets = call("Target.getTargets", "{}", true);
  std::string_view page;
  for (auto target : parsed(parser, targets)["targetInfos"].get_array()) {
    if (std::string_view(target["type"].get_string()) == "page") {
      page = target["targetId"].get_string();
      break;
    }
  }
  if (page.empty()) throw std::runtime_error("Chromium shows no page: " + targets);
  const std::string attached =
      call("Target.attachToTarget", "{\"targetId\":" + jsonText(page) + ",\"flatten\":true}", true);
  // Parsing again invalidates page, which was already copied into the attach command. The session
  // id is copied out too, because later page commands need it after this parser is gone.
  session_ = std::string(parsed(parser, attached)["sessionId"].get_string().value());
  call("Page.enable", "{}");
}

HeadlessChromium::~HeadlessChromium() {
  try {
    call("Browser.close", "{}", true);
  } catch (const std::exception&) {
    // Killed below when it does not end by itself.
  }
  ::close(commands_);
  ::close(answers_);
  // Allows 500 waits of 10 ms, about five seconds, for a normal exit. waitpid gives 0 while the
  // browser runs and its pid once it is reaped, so no zombie remains.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string HeadlessChromium::call(std::string_view method, std::string_view params,
                                   bool toBrowser) {
  const int id = ++nextID_;
  std::string command = "{\"id\":" + std::to_string(id) + ",\"method\":" + jsonText(method) +
                        ",\"params\":" + std::string(params);
  if (!toBrowser) command += ",\"sessionId\":" + jsonText(session_);
  command += "}";
  command.push_back('\0');
  // A pipe may accept just part of a long command, so the unwritten rest is sent until none is
  // left.
  for (std::string_view rest = command; !rest.empty();) {
    const ssize_t written = ::write(commands_, rest.data(), rest.size());
    if (written <= 0) throw std::runtime_error("Chromium stopped reading commands");
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  simdjson::dom::parser parser;
  for (;;) {
    const std::string message = nextMessage();
    const auto element = parsed(parser, message);
    std::int64_t answered = 0;
    // A message without an id is an event, not an answer.
    if (element["id"].get(answered) != simdjson::SUCCESS) {
      serveEvent(message);
      continue;
    }
    // serveEvent sends commands without waiting for their answers; those turn up here under other
    // ids and are dropped.
    if (answered != id) continue;
    simdjson::dom::element error;
    if (element["error"].get(error) == simdjson::SUCCESS) {
      throw std::runtime_error(std::string(method) + " failed: " + simdjson::minify(error));
    }
    return simdjson::minify(element["result"]);
  }
}

std::string HeadlessChromium::nextMessage() {
  for (;;) {
    // One read may hold several messages or part of one. If "A\0B" arrives, A is returned and B
    // stays in pending_ until its own NUL comes.
    if (const auto end = pending_.find('\0'); end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    pollfd readable{answers_, POLLIN, 0};
    // The limit restarts with each read, so a long message arriving in pieces may take longer in
    // total.
    const int ready = ::poll(&readable, 1, static_cast<int>(kAnswerLimit.count() * 1000));
    if (ready <= 0) throw std::runtime_error("Chromium did not answer");
    char chunk[65536];
    const ssize_t received = ::read(answers_, chunk, sizeof chunk);
    if (received <= 0) throw std::runtime_error("Chromium closed its pipe");
    pending_.append(chunk, static_cast<std::size_t>(received));
  }
}

// A request held back by the network filter fails as if the server could not be reached.
void HeadlessChromium::serveEvent(const std::string& message) {
  simdjson::dom::parser parser;
  const auto event = parsed(parser, message);
  std::string_view method;
  if (event["method"].get(method) != simdjson::SUCCESS || method != "Fetch.requestPaused") return;
  const std::string request(event["params"]["requestId"].get_string().value());
  // Takes its id from the counter call uses, so this command's answer cannot be mistaken for the
  // one being awaited.
  const int id = ++nextID_;
  std::string command =
      "{\"id\":" + std::to_string(id) +
      ",\"method\":\"Fetch.failRequest\",\"params\":{\"requestId\":" + jsonText(request) +
      ",\"errorReason\":\"ConnectionRefused\"},\"sessionId\":" + jsonText(session_) + "}";
  command.push_back('\0');
  if (::write(commands_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
    throw std::runtime_error("Chromium stopped reading commands");
  }
}

void HeadlessChromium::navigate(const std::string& url) {
  call("Page.navigate", "{\"url\":" + jsonText(url) + "}");
  if (!waitFor("document.readyState === 'complete'")) {
    throw std::runtime_error("the page did not load: " + url);
  }
}

std::string HeadlessChromium::evaluate(const std::string& expression) {
  const std::string answer =
      call("Runtime.evaluate", "{\"expression\":" + jsonText(expression) +
                                   ",\"returnByValue\":true,\"awaitPromise\":true}");
  simdjson::dom::parser parser;
  const auto result = parsed(parser, answer);
  simdjson::dom::element thrown;
  // A script that throws still gets a successful protocol answer, so call does not notice it and
  // the exception is looked for here.
  if (result["exceptionDetails"].get(thrown) == simdjson::SUCCESS) {
    throw std::runtime_error(expression + " threw: " + simdjson::minify(thrown));
  }
  simdjson::dom::element value;
  // An expression that yields undefined has no "value" member and is reported as null.
  if (result["result"]["value"].get(value) != simdjson::SUCCESS) return "null";
  return simdjson::minify(value);
}

// Undoes the JSON quoting that evaluate leaves on a string; a number, null or object throws.
std::string HeadlessChromium::text(const std::string& expression) {
  simdjson::dom::parser parser;
  const std::string value = evaluate(expression);
  std::string_view text;
  if (parsed(parser, value).get(text) != simdjson::SUCCESS) {
    throw std::runtime_error(expression + " is not a text: " + value);
  }
  return std::string(text);
}

// Boolean() makes truthy values count, so an expression yielding a found element is enough. A
// promise is truthy at once, so the expression should be synchronous. An exception in the
// expression ends the wait by propagating.
bool HeadlessChromium::waitFor(const std::string& expression) {
  const auto deadline = std::chrono::steady_clock::now() + kConditionLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (evaluate("Boolean(" + expression + ")") == "true") return true;
    std::this_thread::sleep_for(kConditionPoll);
  }
  return false;
}

// A scale factor of 1 keeps one image pixel per CSS pixel in screenshots.
void HeadlessChromium::resize(int width, int height, bool mobile) {
  call("Emulation.setDeviceMetricsOverride",
       "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
           ",\"deviceScaleFactor\":1,\"mobile\":" + (mobile ? "true" : "false") + "}");
}

void HeadlessChromium::failRequests(const std::string& urlPattern) {
  if (urlPattern.empty()) {
    // Disabling is sent just when a filter is on, so clearing twice is harmless.
    if (failing_) call("Fetch.disable", "{}");
    failing_ = false;
    return;
  }
  call("Fetch.enable", "{\"patterns\":[{\"urlPattern\":" + jsonText(urlPattern) + "}]}");
  failing_ = true;
}

// Addressed to the browser, not the page, hence no session id.
void HeadlessChromium::saveDownloadsIn(const std::string& directory) {
  call("Browser.setDownloadBehavior",
       "{\"behavior\":\"allow\",\"downloadPath\":" + jsonText(directory) + "}", true);
}

void HeadlessChromium::screenshot(const std::string& path) {
  // Joining both sizes fetches them in one evaluation, as in "1280,2400", which is split at the
  // comma below.
  const std::string size = evaluate(
      "[document.documentElement.scrollWidth, document.documentElement.scrollHeight].join(',')");
  simdjson::dom::parser parser;
  std::string_view dimensions = parsed(parser, size).get_string().value();
  const auto comma = dimensions.find(',');
  const std::string width(dimensions.substr(0, comma)), height(dimensions.substr(comma + 1));
  const std::string answer =
      call("Page.captureScreenshot",
           "{\"format\":\"png\",\"captureBeyondViewport\":true,\"clip\":{\"x\":0,\"y\":0,"
           "\"width\":" +
               width + ",\"height\":" + height + ",\"scale\":1}}");
  // Reuses the parser, which ends the life of dimensions; width and height are already copies.
  const auto data = parsed(parser, answer)["data"].get_string().value();
  std::ofstream(path, std::ios::binary) << base64Decoded(data);
}

}  // namespace ml::testing
