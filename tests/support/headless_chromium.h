#pragma once

// Headless Chromium driven through the DevTools protocol on a pipe (--remote-debugging-pipe):
// the browser reads commands on descriptor 3 and writes answers and events on descriptor 4,
// each message a JSON object ended by a NUL byte. One browser holds one page, which a test
// loads, runs script in, resizes, cuts off from the network and photographs, as a person would
// use it; several states of a page cost one browser start.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace ml::testing {

class HeadlessChromium {
 public:
  // Starts `program` with a profile and HOME in `dir` and a window of `width` × `height`, in
  // the time zone `timeZone` (a TZ value), and attaches to its page. Throws when it cannot.
  HeadlessChromium(const std::string& program, const TempDir& dir, int width, int height,
                   const std::string& timeZone);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Loads `url` and waits until its document and the scripts it defers have run.
  void navigate(const std::string& url);
  // The value of a script expression, awaited when it is a promise, as JSON text.
  std::string evaluate(const std::string& expression);
  // The value of an expression whose value is a text.
  std::string text(const std::string& expression);
  // Waits until the expression is true; false when a generous limit passed first.
  bool waitFor(const std::string& expression);

  // The page as a phone (`mobile`) or a desktop of that size shows it.
  void resize(int width, int height, bool mobile);
  // From now on, requests whose URL matches `urlPattern` ("*/admin/*") fail as on a network
  // that cannot reach the server; an empty pattern lets every request through again.
  void failRequests(const std::string& urlPattern);
  // Downloads are saved in `directory`, under the name the page gives them.
  void saveDownloadsIn(const std::string& directory);
  // The whole page, not only its window, as a PNG file.
  void screenshot(const std::string& path);

 private:
  // Sends a command (to the page unless `toBrowser`) and returns its "result" as JSON text;
  // events that arrive meanwhile are served. Throws on an error answer.
  std::string call(std::string_view method, std::string_view params, bool toBrowser = false);
  std::string nextMessage();
  void serveEvent(const std::string& message);

  pid_t pid_ = -1;
  int commands_ = -1;  // ours to write
  int answers_ = -1;   // ours to read
  std::string pending_;
  int nextID_ = 0;
  std::string session_;
  bool failing_ = false;
};

}  // namespace ml::testing
