/*
 * Runs the whole control plane inside the test process and talks to it over real loopback
 * connections. The fixture writes a tokens file into a temporary directory, builds the plane on a
 * free port, binds it and serves from a thread of its own; derived fixtures adjust the settings or
 * the clock before the build. The start-up tests use no fixture: they call create() alone and
 * compare the error it returns. Shutting down keeps to one order, stop, join, destroy, because the
 * serving thread uses the plane until serve() returns.
 */
#include "control-plane/server/control_plane.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "control-plane/server/dashboard.h"
#include "control-plane/server/log_lines.h"
#include "control-plane/service/incident_query.h"
#include "control-plane/service/log_lines.h"
#include "tests/support/captured_log.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace ml::cp {
namespace {

constexpr std::string_view kToken = "agent-token-for-concurrency";

// The body does not depend on the status, so the 400 here also serves to compare a 404's body.
std::string errorBody(std::string_view text) {
  return jsonError(400, text).body;
}

// The whole control plane in this process, on a free loopback port.
class ControlPlaneTest : public ::testing::Test {
 protected:
  // `adjust` runs after the fixture's own settings, so it can override each of them, and before
  // create(), so that the plane is built with the result.
  explicit ControlPlaneTest(const std::function<void(Settings&)>& adjust = {},
                            Clock clock = systemClock) {
    // The unnamed stream closes at the end of the statement, so the line is on disk before
    // create() reads it. The mode is then narrowed to 0600, because a tokens file must be its
    // owner's alone.
    std::ofstream(dir_ / "tokens") << kToken << " alice\n";
    ::chmod((dir_ / "tokens").c_str(), 0600);
    Settings settings;
    // Port 0 lets the system pick a free port, so that tests can run side by side; plane_->port()
    // tells which one it was.
    settings.port = 0;
    settings.tokensFile = dir_ / "tokens";
    settings.database = dir_ / "cp.db";
    settings.threads = 16;
    if (adjust) adjust(settings);
    auto plane = ControlPlane::create(settings, logger_, std::move(clock));
    // A constructor cannot hold an ASSERT_ macro, which returns from the function it stands in,
    // hence the EXPECT_ here and below.
    EXPECT_TRUE(plane.ok()) << plane.error().text;
    plane_ = std::move(plane.value());
    // Bound here and not in the thread, so that the port is known when the constructor returns.
    EXPECT_TRUE(plane_->bind());
    serving_ = std::thread([this] { plane_->serve(); });
  }
  ~ControlPlaneTest() override { shutDown(); }

  // A test may call this before the destructor does; the null plane_ makes the second call do
  // nothing. The plane is destroyed only after the join, and its destructor writes the inspections
  // still pending.
  void shutDown() {
    if (!plane_) return;
    plane_->stop();
    serving_.join();
    plane_.reset();
  }

  // Sends a request as alice and decodes the answer. A failure is recorded but does not end the
  // test: with no answer at all "{}" is decoded, and what cannot be decoded becomes a default
  // Answer, so the caller has a value in every case. This also suits the client threads, which
  // call it at the same time.
  template <class Answer, class Request>
  Answer post(httplib::Client& client, std::string_view path, const Request& request) {
    const auto answer =
        client.Post(std::string(path), {{"Authorization", "Bearer " + std::string(kToken)}},
                    json::encode(request, json::Escaping::html), "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    auto decoded = json::decode<Answer>(answer ? answer->body : "{}", json::Framing::single);
    return decoded.ok() ? decoded.value() : Answer{};
  }

  // The logger must outlive the plane, and the captured log the logger, so they are declared in
  // this order and destroyed in the reverse one.
  testing::TempDir dir_;
  testing::CapturedLog log_;
  const Logger logger_{log_};
  std::unique_ptr<ControlPlane> plane_;
  std::thread serving_;
};

// Prompts of one conversation arriving at once must never share a placeholder number, and
// every placeholder must come back as its own value.
TEST_F(ControlPlaneTest, ConcurrentMasksInOneConversationNeverShareAPlaceholder) {
  constexpr int kClients = 8;
  constexpr int kPrompts = 10;
  struct Masked {
    std::string value;
    endpoint::InspectResponse response;
  };
  // Sized before the threads start, so that each one appends to its own vector and none needs a
  // lock.
  std::vector<std::vector<Masked>> results(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", plane_->port());
      for (int p = 0; p < kPrompts; ++p) {
        const std::string value = "user" + std::to_string(c * kPrompts + p) + "@example.com";
        // The fourth field, "shared", is the same in all requests and is what puts the prompts
        // into one conversation.
        results[c].push_back({value, post<endpoint::InspectResponse>(
                                         client, endpoint::kInspectPath,
                                         endpoint::InspectRequest{"mail " + value, "com.app", "",
                                                                  "shared", "", "uihook"})});
      }
    });
  }
  // After the joins the results can be read without a lock.
  for (auto& client : clients) client.join();

  std::set<std::string> placeholders;
  httplib::Client client("127.0.0.1", plane_->port());
  for (const auto& perClient : results) {
    for (const auto& masked : perClient) {
      ASSERT_EQ(masked.response.Action, "mask");
      // "mail " is five characters long, so what remains is the placeholder alone, such as
      // [EMAIL_1].
      const std::string placeholder = masked.response.MaskedPrompt.substr(5);
      // insert() reports false in `second` when the set already holds the placeholder, that is,
      // when two prompts were given the same one.
      EXPECT_TRUE(placeholders.insert(placeholder).second) << placeholder << " given twice";
      // Each placeholder goes back with the mapping token of its own answer. It is the whole text
      // sent, so the restored text must be the address and nothing else.
      const auto restored = post<endpoint::UnmaskResponse>(
          client, endpoint::kUnmaskPath,
          endpoint::UnmaskRequest{masked.response.MappingToken, placeholder});
      EXPECT_EQ(restored.Text, masked.value);
    }
  }
  EXPECT_EQ(placeholders.size(), static_cast<std::size_t>(kClients * kPrompts));
}

// Records are written in batches; none answered before the stop is lost with the batch.
TEST_F(ControlPlaneTest, EveryInspectionAnsweredIsRecordedOnceItHasStopped) {
  constexpr int kInspections = 25;
  {
    // The inner scope closes this connection before the plane is stopped.
    httplib::Client client("127.0.0.1", plane_->port());
    for (int i = 0; i < kInspections; ++i) {
      post<endpoint::InspectResponse>(client, endpoint::kInspectPath,
                                      endpoint::InspectRequest{"question " + std::to_string(i),
                                                               "com.app", "", "", "", "uihook"});
    }
  }
  // Destroying the plane writes the last batch and lets go of the database, which is then opened
  // anew to read what really reached the disk.
  shutDown();
  auto storage = Storage::open(dir_ / "cp.db");
  ASSERT_TRUE(storage.ok());
  // A bucket of 1'000'000'000 seconds, more than 31 years, gathers all the records of this run
  // into one count.
  const auto buckets = (*storage)->inspectionsOverTime(0, 1'000'000'000);
  ASSERT_TRUE(buckets.ok());
  ASSERT_EQ(buckets->size(), 1u);
  // Fewer than 25 would mean that a batch was lost, more that a record was written twice.
  EXPECT_EQ(buckets->front().count, kInspections);
}

TEST_F(ControlPlaneTest, TheSchemeIsReadWithoutRegardToCaseAndRestoredTextIsNeverCached) {
  httplib::Client client("127.0.0.1", plane_->port());
  const std::string body =
      json::encode(endpoint::InspectRequest{"mail a@example.com", "com.app", "", "c", "", "uihook"},
                   json::Escaping::html);
  std::string mappingToken;
  // Each round sends the same prompt and differs in the spelling of the scheme alone. The mapping
  // token of the last round is the one used below.
  for (const std::string scheme : {"bearer ", "BEARER ", "Bearer "}) {
    const auto answer =
        client.Post(std::string(endpoint::kInspectPath),
                    {{"Authorization", scheme + std::string(kToken)}}, body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << scheme;
    mappingToken = json::decode<endpoint::InspectResponse>(answer->body, json::Framing::single)
                       .value()
                       .MappingToken;
  }
  const auto restored = client.Post(
      std::string(endpoint::kUnmaskPath), {{"Authorization", "Bearer " + std::string(kToken)}},
      json::encode(endpoint::UnmaskRequest{mappingToken, "[EMAIL_1]"}, json::Escaping::html),
      "application/json");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, 200);
  // The answer holds the original value in place of the placeholder, so no cache may keep it.
  EXPECT_EQ(restored->get_header_value("Cache-Control"), "no-store");
}

// A token this agent was never given is an answer, not a failure: the text comes back as it
// went, beside the reason, and a caller without a known bearer token is refused.
TEST_F(ControlPlaneTest, AnUnknownMappingTokenGivesTheTextBackUnchanged) {
  httplib::Client client("127.0.0.1", plane_->port());
  const std::string body =
      json::encode(endpoint::UnmaskRequest{"never-given", "[EMAIL_1]"}, json::Escaping::html);
  const auto unknown =
      client.Post(std::string(endpoint::kUnmaskPath),
                  {{"Authorization", "Bearer " + std::string(kToken)}}, body, "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"text":"[EMAIL_1]","error":")" +
                               std::string(message::kUnknownMappingToken) + R"("})");
  EXPECT_EQ(unknown->get_header_value("Cache-Control"), "no-store");

  // The same body once more, so that the bearer token alone makes the difference between the 404
  // above and the 401 here.
  const auto stranger =
      client.Post(std::string(endpoint::kUnmaskPath), {{"Authorization", "Bearer not-a-token"}},
                  body, "application/json");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 401);
  EXPECT_EQ(stranger->get_header_value("WWW-Authenticate"), "Bearer");
}

TEST_F(ControlPlaneTest, ASecondInstanceCannotBindTheSameAddress) {
  Settings settings;
  settings.port = plane_->port();
  settings.tokensFile = dir_ / "tokens";
  // A database of its own leaves the port as the one thing the two instances compete for.
  settings.database = dir_ / "second.db";
  auto second = ControlPlane::create(settings, logger_);
  ASSERT_TRUE(second.ok()) << second.error().text;
  // create() opens no listening socket, which is why it succeeds above and the taken address shows
  // only here.
  const auto bound = second.value()->bind();
  ASSERT_FALSE(bound) << "the address is taken";
  EXPECT_EQ(bound.error().kind, ErrorKind::system);
}

// An agent must never reach the admin API, and every administrator must be told apart: start-up
// refuses what would blur either, naming the file and the line or the names.
TEST(ControlPlaneStartUp, RefusesAdministratorsThatCannotBeToldApart) {
  testing::TempDir dir;
  testing::CapturedLog log;
  const Logger logger(log);
  std::ofstream(dir / "tokens") << kToken << " alice\n";
  ::chmod((dir / "tokens").c_str(), 0600);
  const std::string admins = dir / "admins";
  const auto line = [](std::string_view token, std::string_view name) {
    return administratorLine(token, name).value();
  };
  struct Case {
    std::string label;
    std::string file;  // the administrators' file; none when empty
    mode_t mode;
    std::string adminToken;
    std::string error;  // empty: it starts
  };
  // The environment's token becomes the administrator named admin, so the file collides with it
  // through the same name or through the same token. The agent's token is caught in the file too,
  // although the file holds only its digest. In the last case the first line is good and the
  // second is not, and the error counts lines from 1.
  const Case cases[] = {
      {"the file and the environment's token", line("carol-token", "carol"), 0600, "admin-token",
       ""},
      {"the environment's token is an agent's", "", 0600, std::string(kToken),
       "admin tokens: administrator admin's token is also agent alice's in " + (dir / "tokens")},
      {"a digest of the file is an agent token's",
       line("carol-token", "carol") + line(kToken, "dave"), 0600, "",
       "admin tokens: administrator dave's token is also agent alice's in " + (dir / "tokens")},
      {"the file names the environment's administrator", line("carol-token", "admin"), 0600,
       "admin-token", "admin token: administrator admin given twice"},
      {"the file holds the environment's token", line("admin-token", "carol"), 0600, "admin-token",
       "admin token: administrator admin's token is also another administrator's"},
      {"a file others can read", line("carol-token", "carol"), 0640, "",
       "admin tokens " + admins + ": readable by others; make it mode 0600"},
      {"a token in place of a digest", line("carol-token", "carol") + "carol-token dave\n", 0600,
       "",
       "admin tokens " + admins +
           ": line 2: not a token's digest (64 hexadecimal digits); control-plane "
           "--admin-token-digest NAME writes the line"},
  };
  for (const auto& c : cases) {
    // Each case starts without an administrators' file, and the settings name one only when the
    // case has it.
    std::filesystem::remove(admins);
    Settings settings;
    settings.tokensFile = dir / "tokens";
    settings.database = dir / "cp.db";
    settings.adminToken = c.adminToken;
    if (!c.file.empty()) {
      std::ofstream(admins) << c.file;
      ::chmod(admins.c_str(), c.mode);
      settings.adminTokensFile = admins;
    }
    // Nothing is bound or served here. The plane goes at the end of each round, so the next case
    // can open the same database.
    const auto plane = ControlPlane::create(settings, logger);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not asked
      // of a plane that was built.
      EXPECT_TRUE(plane.ok()) << c.label << ": " << plane.error().text;
    } else {
      ASSERT_FALSE(plane.ok()) << c.label;
      EXPECT_EQ(plane.error(), (Error{ErrorKind::malformed, c.error})) << c.label;
    }
  }
}

// The key must be its owner's alone, and the pair must be able to serve, or start-up fails with
// the file and the reason.
TEST(ControlPlaneStartUp, RefusesTlsFilesThatCannotServe) {
  testing::TempDir dir;
  testing::CapturedLog log;
  const Logger logger(log);
  std::ofstream(dir / "tokens") << kToken << " alice\n";
  ::chmod((dir / "tokens").c_str(), 0600);
  const testing::TestAuthority authority;
  // Two pairs certified by the same authority for the same address: each is good in itself, so a
  // certificate with the other's key fails only because the two do not belong together.
  const auto files = authority.writeFiles(dir.path(), "server", authority.certify({"127.0.0.1"}));
  const auto other = authority.writeFiles(dir.path(), "other", authority.certify({"127.0.0.1"}));
  std::ofstream(dir / "garbage.pem") << "not a certificate\n";
  const std::string pair = "tls " + files.certificate + " and ";
  struct Case {
    std::string certificate;
    std::string key;
    mode_t keyMode;
    std::string error;  // empty: it starts
    ErrorKind kind = ErrorKind::malformed;
  };
  const Case cases[] = {
      {files.certificate, files.key, 0600, ""},
      {files.certificate, files.key, 0640,
       "tls key " + files.key + ": readable by others; make it mode 0600"},
      {files.certificate, other.key, 0600, pair + other.key + ": private key: "},
      {dir / "garbage.pem", files.key, 0600,
       "tls " + (dir / "garbage.pem") + " and " + files.key + ": certificate chain: "},
      {dir / "missing.pem", files.key, 0600,
       "tls certificate " + (dir / "missing.pem") + ": No such file or directory",
       ErrorKind::unreachable},
  };
  // The cases share one key file, so each sets its mode anew; otherwise the 0640 of the second
  // case would still hold in those after it.
  for (const auto& c : cases) {
    ::chmod(c.key.c_str(), c.keyMode);
    Settings settings;
    settings.tokensFile = dir / "tokens";
    settings.database = dir / "cp.db";
    settings.tlsCertFile = c.certificate;
    settings.tlsKeyFile = c.key;
    const auto plane = ControlPlane::create(settings, logger);
    if (c.error.empty()) {
      EXPECT_TRUE(plane.ok()) << plane.error().text;
    } else {
      ASSERT_FALSE(plane.ok()) << c.error;
      // Only the start is compared, because the cases leave out the detailed reason that follows
      // "private key: " or "certificate chain: ".
      EXPECT_THAT(plane.error().text, ::testing::StartsWith(c.error));
      // A file that is not there is of another kind, unreachable, than one that was found and then
      // refused, malformed.
      EXPECT_EQ(plane.error().kind, c.kind) << c.error;
    }
  }
}

// The page is served exactly as written in control-plane/dashboard/, each file with its type and
// a policy that lets it load nothing from elsewhere.
TEST_F(ControlPlaneTest, ServesTheDashboardFilesAsWrittenUnderAContentSecurityPolicy) {
  httplib::Client client("127.0.0.1", plane_->port());
  const std::string page(kDashboardPath);
  // The dashboard's path ends in a slash, and the path without it is redirected there. This client
  // does not follow redirects unless told to, so the 302 itself is seen.
  const auto moved = client.Get(page.substr(0, page.size() - 1));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), page);

  const std::map<std::string, std::string> types{
      {"index.html", "text/html; charset=utf-8"},
      {"dashboard.css", "text/css; charset=utf-8"},
      {"dashboard.js", "text/javascript; charset=utf-8"}};
  // Together with types.at() below, which throws for a name it does not hold, this makes a file
  // added to the dashboard fail the test until its type is listed here.
  ASSERT_EQ(dashboardFiles().size(), types.size());
  for (const auto& file : dashboardFiles()) {
    const std::string name(file.name);
    // Read as binary, so that the comparison is byte for byte. The directory is a macro that the
    // build must define.
    std::ifstream source(std::string(ML_DASHBOARD_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::stringstream written;
    written << source.rdbuf();
    // The index is served at the dashboard's path itself, the other files by name below it.
    const auto answer = client.Get(name == "index.html" ? page : page + name);
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->status, 200) << name;
    EXPECT_EQ(answer->body, written.str()) << name;
    EXPECT_EQ(answer->get_header_value("Content-Type"), types.at(name));
    const std::string policy = answer->get_header_value("Content-Security-Policy");
    EXPECT_THAT(policy, ::testing::HasSubstr("default-src 'none'")) << name;
    EXPECT_THAT(policy, ::testing::HasSubstr("script-src 'self'")) << name;
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // This is dashboard.js with another character for the dot. It would be found if the route's path
  // were read as a regular expression, in which a dot matches any character.
  const auto missing = client.Get(page + "dashboardxjs");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, errorBody(message::kNotFound));
}

// The control plane with an administrator, reached through the admin API.
class AdminApiTest : public ControlPlaneTest {
 protected:
  static constexpr std::string_view kAdminToken = "admin-token-for-the-api";
  // Only the administrator's token is added to the settings: alice's stays valid, so these tests
  // can raise alerts as an agent and also see an agent refused. The administrator made from this
  // setting goes by the name admin.
  explicit AdminApiTest(Clock clock = systemClock)
      : ControlPlaneTest([](Settings& settings) { settings.adminToken = std::string(kAdminToken); },
                         std::move(clock)) {}

  httplib::Headers asAdministrator() const {
    return {{"Authorization", "Bearer " + std::string(kAdminToken)}};
  }

  // Raises an alert as alice, since the route is for agents. A failed ASSERT_ leaves this method
  // only, and the test that called it goes on.
  void alert(const std::string& message) {
    httplib::Client client("127.0.0.1", plane_->port());
    const auto answer = client.Post(
        std::string(endpoint::kAlertPath), {{"Authorization", "Bearer " + std::string(kToken)}},
        json::encode(endpoint::AlertRequest{"com.app", message}, json::Escaping::html),
        "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204);
  }
};

// Every parameter has bounds, and what is outside them is a 400 that says what is wanted.
TEST_F(AdminApiTest, AlertGroupParametersOutsideTheirBoundsAreRefused) {
  // Creates group 1 with alert 1 in it, the numbers that the cases below refer to.
  alert("composer unreadable");
  httplib::Client client("127.0.0.1", plane_->port());
  const std::string groups(kAdminAlertGroupsPath);
  const std::string acknowledge(kAdminAcknowledgeAlertGroupPath);
  const std::string limitBounds = errorBody(fmt::format(message::kWantNumberTo, "limit", 1, 1000));
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;  // the start of it
  };
  // The cases run in this order against one server, and some rest on those before: no group is
  // acknowledged until the POST for group 1 and alert 1 succeeds, after which the same query finds
  // it. Both limits are inclusive, so 1000 passes and 1001 does not. 10x is refused although it
  // begins with a number, and 99999999999999999999, which is more than 64 bits can hold, is
  // refused and not wrapped or cut short.
  const Case cases[] = {
      {"GET", groups, 200, R"({"groups":[{"id":1,"agent":"alice","app":"com.app",)"},
      {"GET", groups + "?limit=1000&state=active", 200, R"({"groups":[{"id":1,)"},
      {"GET", groups + "?state=acknowledged", 200, R"({"groups":[]})"},
      {"GET", groups + "?limit=0", 400, limitBounds},
      {"GET", groups + "?limit=1001", 400, limitBounds},
      {"GET", groups + "?limit=10x", 400, limitBounds},
      {"GET", groups + "?state=open", 400, errorBody(message::kWantAlertGroupState)},
      {"POST", acknowledge + "?through=1", 400,
       errorBody(fmt::format(message::kParameterMissing, "group"))},
      {"POST", acknowledge + "?group=1", 400,
       errorBody(fmt::format(message::kParameterMissing, "through"))},
      {"POST", acknowledge + "?group=-1&through=1", 400,
       errorBody(fmt::format(message::kWantNumberFrom, "group", 1))},
      {"POST", acknowledge + "?group=1&through=99999999999999999999", 400,
       errorBody(fmt::format(message::kWantNumberFrom, "through", 1))},
      {"POST", acknowledge + "?group=2&through=1", 404, errorBody(message::kNoSuchAlertGroup)},
      {"POST", acknowledge + "?group=1&through=1", 204, ""},
      {"GET", groups + "?state=acknowledged", 200, R"({"groups":[{"id":1,)"},
  };
  for (const auto& c : cases) {
    // The acknowledgement is wholly in the query, so the POST has an empty body and no content
    // type.
    const auto answer = c.method == "GET" ? client.Get(c.target, asAdministrator())
                                          : client.Post(c.target, asAdministrator(), "", "");
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_THAT(answer->body, ::testing::StartsWith(c.body)) << c.target;
  }
  // The same request succeeded for the administrator, so the agent's token is the only reason to
  // refuse it.
  const auto refused = client.Post(acknowledge + "?group=1&through=1",
                                   {{"Authorization", "Bearer " + std::string(kToken)}}, "", "");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401) << "an agent acknowledges nothing";
}

// A number the dashboard's reads are given wrongly is refused, never replaced by a default: the
// administrator learns the request was wrong instead of reading an answer to another one.
TEST_F(AdminApiTest, ReadsRefuseNumbersOutsideTheirBoundsRatherThanFallBack) {
  httplib::Client client("127.0.0.1", plane_->port());
  const std::string alerts(kAdminAlertsPath);
  const std::string inspections(kAdminInspectionsPath);
  const std::string kinds(kAdminKindsPath);
  const std::string sinceBounds =
      errorBody(fmt::format(message::kWantNumberTo, "since", 0, kMaxUnixSeconds));
  const std::string limitBounds = errorBody(fmt::format(message::kWantNumberTo, "limit", 1, 1000));
  // Values on the bounds stand beside values just past them: since=0 is read and since=-1 is not,
  // nor is one second more than kMaxUnixSeconds. bucketSeconds is tested for its lower bound
  // alone, and its message names no upper one.
  const std::pair<std::string, std::string> cases[] = {
      {alerts + "?limit=1000", R"({"alerts":[)"},
      {alerts + "?limit=0", limitBounds},
      {alerts + "?limit=1001", limitBounds},
      {alerts + "?limit=ten", limitBounds},
      {inspections + "?since=0&bucketSeconds=60", R"({"bucketSeconds":60,"buckets":[)"},
      {inspections + "?bucketSeconds=0",
       errorBody(fmt::format(message::kWantNumberFrom, "bucketSeconds", 1))},
      {inspections + "?since=-1", sinceBounds},
      {kinds + "?since=0", R"({"kinds":[)"},
      {kinds + "?since=yesterday", sinceBounds},
      {kinds + "?since=" + std::to_string(kMaxUnixSeconds + 1), sinceBounds},
  };
  for (const auto& [target, body] : cases) {
    const auto answer = client.Get(target, asAdministrator());
    ASSERT_TRUE(answer) << target;
    // The expected status follows from the expected body: a case whose body is an error wants 400,
    // the others 200.
    EXPECT_EQ(answer->status, body.starts_with(R"({"error")") ? 400 : 200) << target;
    EXPECT_THAT(answer->body, ::testing::StartsWith(body)) << target;
  }
}

TEST_F(AdminApiTest, AnAcknowledgedGroupShowsWhoAndWhenUntilItsNextAlert) {
  // Alerts 1 to 3 have the same app and message and so fall into group 1. The next one has another
  // message and forms a group of its own, which takes number 4.
  for (int i = 0; i < 3; ++i) alert("composer unreadable");
  alert("paste blocked");
  httplib::Client client("127.0.0.1", plane_->port());
  // Reads the list anew each time it is called, so the same call shows the groups before and after
  // an acknowledgement.
  const auto read = [&] {
    const auto answer = client.Get(std::string(kAdminAlertGroupsPath), asAdministrator());
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? answer->body : "";
  };
  // GoogleTest's regular expressions, not <regex>: this binary's copy of <regex> would stand in
  // for the HTTP client library's own, whose guarded initialisation ThreadSanitizer cannot see.
  EXPECT_THAT(
      read(),
      ::testing::ContainsRegex(
          R"(\{"id":1,"agent":"alice","app":"com.app","message":"composer unreadable","count":3,)"
          R"("first":"[-0-9T:]+Z","last":"[-0-9T:]+Z","lastAlert":3,"state":"active"\})"));

  // `through` is the lastAlert of the list just read, so the acknowledgement covers the three
  // alerts the administrator has seen.
  const auto acknowledged =
      client.Post(std::string(kAdminAcknowledgeAlertGroupPath) + "?group=1&through=3",
                  asAdministrator(), "", "");
  ASSERT_TRUE(acknowledged);
  EXPECT_EQ(acknowledged->status, 204);
  // The closing brackets at the end of the pattern pin group 1 to the end of the list, so the
  // group that is still active must stand before it.
  EXPECT_THAT(read(),
              ::testing::ContainsRegex(
                  R"(\{"id":1,[^}]*"count":3,[^}]*"state":"acknowledged","acknowledgedBy":"admin",)"
                  R"("acknowledgedAt":"[-0-9T:]+Z"\}\]\})"))
      << "the active group comes first";

  // This is alert 5 and the fourth of group 1. It makes the group active again and, as the
  // pattern's start demands, first in the list, while the name of who acknowledged it earlier is
  // still shown.
  alert("composer unreadable");
  EXPECT_THAT(read(), ::testing::ContainsRegex(
                          R"(^\{"groups":\[\{"id":1,[^}]*"count":4,[^}]*"lastAlert":5,)"
                          R"("state":"active","acknowledgedBy":"admin",)"));
}

// The control plane on a clock that stands still, long before the day the test runs.
class StillClockAdminApiTest : public AdminApiTest {
 protected:
  static constexpr UnixSeconds kNow = 1'000'000'000;  // 2001-09-09T01:46:40Z
  StillClockAdminApiTest() : AdminApiTest([] { return kNow; }) {}
};

// A route that read the system's time would show here: the default window for kinds would begin
// years after the inspection and find nothing, alice would have been silent for far more than 24
// hours, and the file would be named after the day of the run.
TEST_F(StillClockAdminApiTest, TheAdminRoutesReadTheTimeFromTheControlPlanesClock) {
  httplib::Client client("127.0.0.1", plane_->port());
  // This one inspection supplies what the reads below return: an email address found, the action
  // "mask", and the moment alice was last heard from.
  const auto masked = post<endpoint::InspectResponse>(
      client, endpoint::kInspectPath,
      endpoint::InspectRequest{"mail a@b.example", "com.app", "", "c-1", "", "uihook"});
  ASSERT_EQ(masked.Action, "mask");

  const auto kinds = client.Get(std::string(kAdminKindsPath), asAdministrator());
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->body, R"({"kinds":[{"kind":"email","count":1}]})")
      << "the default window ends at the clock's time";
  const auto fleet = client.Get(std::string(kAdminFleetPath), asAdministrator());
  ASSERT_TRUE(fleet);
  EXPECT_EQ(fleet->body,
            R"({"silentAfterHours":24,"agents":[{"agent":"alice","status":"reporting",)"
            R"("lastSeen":"2001-09-09T01:46:40Z","lastAction":"mask",)"
            R"("lastActionAt":"2001-09-09T01:46:40Z"}]})")
      << "heard from at the clock's time, and not silent by it";
  const auto csv = client.Get(std::string(kAdminIncidentsCsvPath), asAdministrator());
  ASSERT_TRUE(csv);
  // The name carries the clock's time without dashes or colons: 2001-09-09T01:46:40Z becomes
  // 20010909T014640Z.
  EXPECT_EQ(csv->get_header_value("Content-Disposition"),
            R"(attachment; filename="incidents-20010909T014640Z.csv")");
}

// Two threads answer; every connection one address may open is held by a client that keeps
// sending header lines, as a slow attacker does to outlast a per-read timeout.
class SlowClientsTest : public ControlPlaneTest {
 protected:
  // Fewer threads than held connections, 2 against 8, so a server that tied up a thread for each
  // connection would have none left to answer with.
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kPerAddress = 8;
  SlowClientsTest()
      : ControlPlaneTest([](Settings& settings) {
          settings.threads = kThreads;
          settings.maxConnectionsPerAddress = kPerAddress;
        }) {}
};

TEST_F(SlowClientsTest, AnInspectFromAnotherAddressIsAnsweredWhileTheyTrickle) {
  // The clients stay in this vector, which keeps their connections open until the test ends.
  std::vector<testing::TcpClient> slow;
  for (std::size_t i = 0; i < kPerAddress; ++i) {
    slow.emplace_back(plane_->port());
    // Only the request line is sent, with no empty line to end the headers, so the server has no
    // complete request to hand to a handler.
    ASSERT_TRUE(slow.back().send("POST /endpoint/inspect HTTP/1.1\r\n"));
  }
  // Atomic because the test's thread sets it while the trickling thread reads it.
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    for (int line = 0; !answered; ++line) {
      // Every 200 milliseconds each connection gets one more header line, so none of them falls
      // silent for long. The number in the name keeps the lines apart.
      for (auto& client : slow) client.send("X-Line-" + std::to_string(line) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  testing::TcpClient daemon(plane_->port(), "127.0.0.2");
  const std::string body =
      json::encode(endpoint::InspectRequest{"mail a@example.com", "com.app", "", "c", "", "uihook"},
                   json::Escaping::html);
  // Written out by hand, as this client sends raw bytes. Content-Length must match the body, or
  // the server would wait for more or read too little.
  ASSERT_TRUE(daemon.send(std::string("POST ") + std::string(endpoint::kInspectPath) +
                          " HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  const auto answer = daemon.readAnswer();
  // The trickling is ended and joined before the answer is asserted, since a failed ASSERT_
  // returns from the test and destroying a thread that was not joined ends the whole program.
  answered = true;
  trickle.join();
  ASSERT_TRUE(answer) << "no verdict while slow clients held the connections";
  EXPECT_EQ(answer->status, 200);
  EXPECT_THAT(answer->body, ::testing::HasSubstr(R"("action":"mask")"));
}

}  // namespace
}  // namespace ml::cp
