/*
 * Builds routers over small handlers with fixed behaviour and checks what comes back for a
 * request: status, body, the Allow header and the logged line. The router keeps a reference to its
 * logger, so each test declares the log first, then the logger, then the router.
 */
#include "control-plane/server/router.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "control-plane/server/log_lines.h"
#include "tests/support/captured_log.h"

namespace ml::cp {
namespace {

// The handler ignores its request and returns the given body, so the body of an answer tells which
// route was chosen.
HttpRoute answering(std::string method, std::string path, std::string body) {
  return {std::move(method), std::move(path), [body](const HttpRequest&) {
            return HttpResponse{200, "text/plain", {}, body};
          }};
}

// Only the body is taken, so the 500 is arbitrary. Comparing it with 404 and 405 answers holds as
// long as jsonError builds the same body whatever the status.
std::string errorBody(std::string_view text) {
  return jsonError(500, text).body;
}

std::optional<std::string> allowOf(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "Allow") return value;
  }
  return std::nullopt;
}

TEST(Router, AnswersByPathAndMethodAndSaysWhatAPathTakes) {
  testing::CapturedLog log;
  const Logger logger(log, "");
  const Router router({answering("GET", "/a", "get a"), answering("POST", "/a", "post a"),
                       answering("POST", "/b", "post b")},
                      logger);
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::optional<std::string> allow;
  };
  // Allow lists methods in route order, with HEAD straight after GET: for DELETE on /a the GET
  // route gives "GET, HEAD" and the POST route makes it "GET, HEAD, POST". Methods and paths are
  // matched exactly, so "get" is a 405 and "/A" a 404.
  const Case cases[] = {
      {"GET", "/a", 200, "get a", std::nullopt},
      {"POST", "/a", 200, "post a", std::nullopt},
      {"HEAD", "/a", 200, "get a", std::nullopt},
      {"POST", "/b", 200, "post b", std::nullopt},
      {"HEAD", "/b", 405, errorBody(message::kMethodNotAllowed), "POST"},
      {"DELETE", "/a", 405, errorBody(message::kMethodNotAllowed), "GET, HEAD, POST"},
      {"get", "/a", 405, errorBody(message::kMethodNotAllowed), "GET, HEAD, POST"},
      {"GET", "/A", 404, errorBody(message::kNotFound), std::nullopt},
      {"GET", "/a/", 404, errorBody(message::kNotFound), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = router.answer(HttpRequest{c.method, c.path, {}, {}, {}});
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(allowOf(answer), c.allow) << c.method << " " << c.path;
  }
}

TEST(Router, AHandlerThatThrowsCostsOneAnswerAndALine) {
  testing::CapturedLog log;
  const Logger logger(log, "");
  // The throwing lambda spells out its return type, since with no return statement it would be
  // deduced as void.
  const Router router(
      {{"GET", "/throws",
        [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("out of something"); }},
       answering("GET", "/fine", "fine")},
      logger);
  const auto failed = router.answer(HttpRequest{"GET", "/throws", {}, {}, {}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, errorBody(message::kInternalError));
  EXPECT_EQ(failed.contentType, "application/json");
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(message::kHandlerThrew, "GET",
                                                              "/throws", "out of something")});
  // The same router must still serve its other route after the throw.
  EXPECT_EQ(router.answer(HttpRequest{"GET", "/fine", {}, {}, {}}).body, "fine");
}

}  // namespace
}  // namespace ml::cp
