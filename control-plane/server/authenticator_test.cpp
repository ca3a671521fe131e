/*
 * Puts one route for each audience through Authenticator::guard and calls the handlers it returns
 * directly, with no server or socket between. The fixture keeps one agent and one administrator in
 * reloadable holders that the authenticator refers to, and each handler answers with the caller's
 * name, so the body shows whom the check recognised. ask() picks a route by path and builds the
 * request; the tests then compare status, body, headers and the captured log, or replace the
 * agents' tokens between two requests.
 */
#include "control-plane/server/authenticator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "control-plane/server/log_lines.h"
#include "tests/support/captured_log.h"

namespace ml::cp {
namespace {

constexpr std::string_view kAgentToken = "agent-token-of-alice";
constexpr std::string_view kAdminToken = "admin-token-of-carol";

// One route for each audience, answering with the caller's name.
class AuthenticatorTest : public ::testing::Test {
 protected:
  static AgentTokens agents() {
    return AgentTokens::parse(std::string(kAgentToken) + " alice\n").value();
  }
  // The administrators' format holds a digest of the token and not the token itself, so the line
  // is made by administratorLine() instead of being written out like the agents'.
  static Administrators administrators() {
    return Administrators::parse(administratorLine(kAdminToken, "carol").value()).value();
  }

  // The answer to a GET of `path` bearing `authorization`.
  HttpResponse ask(std::string_view path, std::string authorization) const {
    for (const auto& route : routes_) {
      if (route.path == path) {
        return route.handler(
            HttpRequest{"GET", std::string(path), {}, std::move(authorization), {}});
      }
    }
    ADD_FAILURE() << "no route " << path;
    return {};
  }

  // The order of these members matters: the authenticator keeps references to the two holders and
  // the logger, and the routes use the authenticator, so each is declared before what uses it and
  // destroyed after it.
  Reloadable<AgentTokens> agents_{agents()};
  Reloadable<Administrators> administrators_{administrators()};
  testing::CapturedLog log_;
  const Logger logger_{log_, ""};
  Authenticator authenticator_{agents_, administrators_, logger_};
  std::vector<HttpRoute> routes_ = authenticator_.guard({
      {"GET", "/agents", Audience::agents,
       [](const HttpRequest&, const std::string& caller) {
         return HttpResponse{200, "text/plain", {}, caller};
       }},
      {"GET", "/administrators", Audience::administrators,
       [](const HttpRequest&, const std::string& caller) {
         return HttpResponse{200, "text/plain", {}, caller};
       }},
  });
};

TEST_F(AuthenticatorTest, EachRouteLetsInItsAudienceAloneAndTellsTheHandlerWho) {
  const std::string agent = "Bearer " + std::string(kAgentToken);
  const std::string admin = "Bearer " + std::string(kAdminToken);
  struct Case {
    std::string path;
    std::string authorization;
    std::optional<std::string> caller;  // none: refused
  };
  // The first four are let in. The others bear the other audience's token, nothing, a scheme
  // without a token, a token without a scheme, another scheme, or a trailing space, which is not
  // trimmed away.
  const Case cases[] = {
      {"/agents", agent, "alice"},
      {"/agents", "bearer " + std::string(kAgentToken), "alice"},
      {"/agents", "BEARER " + std::string(kAgentToken), "alice"},
      {"/administrators", admin, "carol"},
      {"/agents", admin, std::nullopt},
      {"/administrators", agent, std::nullopt},
      {"/agents", "", std::nullopt},
      {"/agents", "Bearer ", std::nullopt},
      {"/agents", std::string(kAgentToken), std::nullopt},
      {"/agents", "Basic " + std::string(kAgentToken), std::nullopt},
      {"/agents", agent + " ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = ask(c.path, c.authorization);
    if (c.caller) {
      EXPECT_EQ(answer.status, 200) << c.path << " " << c.authorization;
      EXPECT_EQ(answer.body, *c.caller) << c.path << " " << c.authorization;
      continue;
    }
    EXPECT_EQ(answer.status, 401) << c.path << " " << c.authorization;
    EXPECT_EQ(answer.body, jsonError(401, message::kUnauthorized).body);
    EXPECT_EQ(answer.headers,
              (std::vector<std::pair<std::string, std::string>>{{"WWW-Authenticate", "Bearer"}}));
  }
  // Of the eleven requests one was answered for an administrator. Neither alice's three nor the
  // seven refusals leave a line, not even carol's token on the agents' route.
  EXPECT_EQ(log_.lines(), std::vector<std::string>{fmt::format(message::kAdminRequest, "carol",
                                                               "GET", "/administrators", 200)})
      << "the administrator's request alone";
}

// A reload holds from the next request on.
TEST_F(AuthenticatorTest, ReadsTheTokensInForceForEachRequest) {
  const std::string agent = "Bearer " + std::string(kAgentToken);
  ASSERT_EQ(ask("/agents", agent).status, 200);
  // The new set replaces the old one whole: alice is not in it, so her token is refused from here
  // on, through the same routes that let her in above.
  agents_.replace(AgentTokens::parse("another-token bob\n").value());
  EXPECT_EQ(ask("/agents", agent).status, 401);
  EXPECT_EQ(ask("/agents", "Bearer another-token").body, "bob");
}

}  // namespace
}  // namespace ml::cp
