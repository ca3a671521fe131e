#pragma once

// A page in headless Chromium that a test acts on as a user would: Chromium runs with its
// DevTools protocol on a pair of pipes (--remote-debugging-pipe: it reads commands on its
// descriptor 3 and writes answers and events on 4, each message a JSON text ended by a NUL), and
// the test evaluates script in the page, such as a click and a wait for what it brings.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/common/json.h"

namespace ml::testing {

class BrowserPage {
 public:
  // Starts `program` (Chromium) with `arguments` and its protocol on pipes, standard error to
  // `errorFile`, and opens `url` in a page of its own.
  BrowserPage(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& errorFile, const std::string& url) {
    int commands[2];
    int answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> all{program, "--remote-debugging-pipe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      // Moved clear of 3 and 4 first, so that placing one cannot close the other.
      const int reads = ::fcntl(commands[0], F_DUPFD, 10);
      const int writes = ::fcntl(answers[1], F_DUPFD, 10);
      if (err < 0 || in < 0 || reads < 0 || writes < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
          ::dup2(err, STDOUT_FILENO) < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(reads, 3) < 0 ||
          ::dup2(writes, 4) < 0) {
        ::_exit(127);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];

    // The page is opened blank, and only then sent to `url`, so that its load is seen.
    const std::string target =
        call("Target.createTarget", R"({"url":"about:blank"})", "", "targetId");
    session_ = call("Target.attachToTarget",
                    R"({"targetId":)" + quoted(target) + R"(,"flatten":true})", "", "sessionId");
    callForAnswer("Page.enable", "{}", session_);
    callForAnswer("Page.navigate", R"({"url":)" + quoted(url) + "}", session_);
    waitForEvent("Page.loadEventFired");
  }

  ~BrowserPage() {
    try {
      send("Browser.close", "{}", "");
    } catch (const std::exception&) {
      // It is killed below when it does not close.
    }
    ::close(commands_);
    ::close(answers_);
    for (int waited = 0; waited < 100; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  // The value of `expression`, evaluated in the page (a promise awaited), as a string; or the
  // exception it threw, as "exception: ...".
  std::string evaluate(const std::string& expression) {
    const std::string params =
        R"({"expression":)" + quoted(expression) + R"(,"awaitPromise":true,"returnByValue":true})";
    const std::string answer = callForAnswer("Runtime.evaluate", params, session_);
    simdjson::dom::parser parser;
    const simdjson::dom::element document = parser.parse(answer);
    simdjson::dom::element details;
    if (document["result"]["exceptionDetails"].get(details) == simdjson::SUCCESS) {
      return "exception: " + simdjson::to_string(details);
    }
    std::string_view value;
    if (document["result"]["result"]["value"].get(value) != simdjson::SUCCESS) {
      return "not a string: " + std::string(answer);
    }
    return std::string(value);
  }

 private:
  static std::string quoted(std::string_view text) {
    std::string out;
    json::appendQuoted(out, text, json::Escaping::plain);
    return out;
  }

  int send(std::string_view method, const std::string& params, const std::string& session) {
    const int id = ++lastId_;
    std::string message = R"({"id":)" + std::to_string(id) + R"(,"method":)" + quoted(method) +
                          R"(,"params":)" + params;
    if (!session.empty()) message += R"(,"sessionId":)" + quoted(session);
    message += "}";
    message.push_back('\0');
    for (std::size_t sent = 0; sent < message.size();) {
      const ssize_t written = ::write(commands_, message.data() + sent, message.size() - sent);
      if (written <= 0) throw std::runtime_error("the browser stopped reading");
      sent += static_cast<std::size_t>(written);
    }
    return id;
  }

  // The next message, after waiting up to 30 s for it.
  std::string receive() {
    for (;;) {
      if (const auto end = buffer_.find('\0'); end != std::string::npos) {
        std::string message = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return message;
      }
      pollfd ready{answers_, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) != 1) throw std::runtime_error("the browser did not answer");
      char chunk[65536];
      const ssize_t got = ::read(answers_, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("the browser closed its pipe");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Waits for an event of the page's session, which may have come already.
  void waitForEvent(std::string_view name) {
    for (std::size_t next = 0;; ++next) {
      while (next >= events_.size()) keepEvent(receive());
      if (events_[next] == name) return;
    }
  }

  void keepEvent(const std::string& message) {
    simdjson::dom::parser parser;
    std::string_view method;
    std::string_view session;
    const auto parsed = parser.parse(message);
    if (parsed["method"].get(method) == simdjson::SUCCESS &&
        parsed["sessionId"].get(session) == simdjson::SUCCESS && session == session_) {
      events_.emplace_back(method);
    }
  }

  // The answer to the command; the events that come before it are kept.
  std::string callForAnswer(std::string_view method, const std::string& params,
                            const std::string& session) {
    const int id = send(method, params, session);
    for (;;) {
      std::string message = receive();
      simdjson::dom::parser parser;
      std::int64_t answered = 0;
      if (parser.parse(message)["id"].get(answered) != simdjson::SUCCESS) {
        keepEvent(message);
        continue;
      }
      if (answered != id) continue;
      simdjson::dom::element error;
      if (parser.parse(message)["error"].get(error) == simdjson::SUCCESS) {
        throw std::runtime_error(std::string(method) + ": " + simdjson::to_string(error));
      }
      return message;
    }
  }

  std::string call(std::string_view method, const std::string& params, const std::string& session,
                   const char* field) {
    const std::string answer = callForAnswer(method, params, session);
    simdjson::dom::parser parser;
    std::string_view value;
    if (parser.parse(answer)["result"][field].get(value) != simdjson::SUCCESS) {
      throw std::runtime_error(std::string(method) + " answered without " + field);
    }
    return std::string(value);
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
  int lastId_ = 0;
  std::string session_;
  std::string buffer_;
  std::vector<std::string> events_;  // the names of the page's events, in order
};

}  // namespace ml::testing
