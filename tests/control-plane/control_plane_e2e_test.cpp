// The control plane as it runs for real: its own process, settings from the environment,
// SQLite on disk, and the real daemon in front of it relaying the companion's socket requests
// over loopback HTTP, or HTTPS with certificates the tests make.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "control-plane/server/log_lines.h"
#include "control-plane/service/incident_query.h"
#include "control-plane/service/log_lines.h"
#include "protocol/endpoint_records.h"
#include "protocol/ipc_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/control_plane_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/unix_client.h"

namespace ml {
namespace {

using ::testing::AllOf;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ControlPlaneProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;
using testing::TcpClient;
using testing::TempDir;
using testing::TestAuthority;
using testing::UnixClient;

constexpr std::string_view kAgentToken = "agent-token-alice-0123456789";
constexpr std::string_view kAdminToken = "admin-token-0123456789";
constexpr std::string_view kApp = "com.anthropic.claudefordesktop";

namespace message = cp::message;

// The body of an error answer, whose text needs no escaping.
std::string errorBody(std::string_view text) {
  return R"({"error":")" + std::string(text) + R"("})";
}

// A whole line of the log, after its time.
std::string loggedLine(std::string_view line) {
  return " " + std::string(line) + "\n";
}

class ControlPlaneE2ETest : public ::testing::Test {
 protected:
  ControlPlaneE2ETest() {
    std::ofstream(dir_ / "tokens") << kAgentToken << " alice\n";
    ::chmod((dir_ / "tokens").c_str(), 0600);
  }

  // The real daemon, relaying to `baseURL` with `token`, trusting the authorities of `caFile`
  // when one is given.
  std::unique_ptr<ChildProcess> startDaemon(const std::string& baseURL,
                                            std::string_view token = kAgentToken,
                                            const std::string& caFile = "") {
    ChildOptions options;
    options.environment = {{"HOME", dir_.path()},
                           {"ML_AGENT_TOKEN", std::string(token)},
                           {"ML_BACKEND_URL", baseURL},
                           {"ML_AGENT_SOCKET", socket()}};
    if (!caFile.empty()) options.environment["ML_CA_FILE"] = caFile;
    options.workingDirectory = dir_.path();
    options.standardErrorFile = dir_ / "daemon.log";
    auto daemon = std::make_unique<ChildProcess>(ML_DAEMON_PROGRAM, options);
    EXPECT_TRUE(daemon->waitForOutput("[ipc] listening on ")) << daemon->standardError();
    return daemon;
  }

  std::string socket() const { return dir_ / "agent.sock"; }

  // One request line to the daemon and its decoded reply.
  ipcResponse ask(const ipcRequest& request) {
    UnixClient client(socket());
    client.send(ipc::requestLine(request));
    const auto line = client.readLine();
    EXPECT_TRUE(line.has_value());
    auto decoded = ipc::readReply(line.value_or("{}"));
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? decoded.value() : ipcResponse{};
  }

  ipcResponse inspect(std::string text, std::string conversation = "C1") {
    return ask({"inspect", std::string(kApp), std::move(conversation), std::move(text), ""});
  }

  ipcResponse unmask(std::string token, std::string text) {
    return ask({"unmask", "", "", std::move(text), std::move(token)});
  }

  static httplib::Result adminGet(const ControlPlaneProcess& plane, const std::string& path,
                                  std::string_view token = kAdminToken) {
    httplib::Client client(plane.baseURL());
    return client.Get(path, {{"Authorization", "Bearer " + std::string(token)}});
  }

  static int adminStatus(const ControlPlaneProcess& plane, const std::string& path,
                         std::string_view token) {
    const auto answer = adminGet(plane, path, token);
    return answer ? answer->status : 0;
  }

  // The administrators' file line for `name`, as the program writes it from the token on its
  // standard input.
  std::string administratorLine(std::string_view token, const std::string& name) {
    std::ofstream(dir_ / "admin-token") << token << "\n";
    ChildOptions options;
    options.arguments = {"--admin-token-digest", name};
    options.standardInputFile = dir_ / "admin-token";
    options.standardOutputFile = dir_ / "admin-line";
    options.standardErrorFile = dir_ / "admin-line.err";
    ChildProcess program(ML_CONTROL_PLANE_PROGRAM, options);
    EXPECT_EQ(program.waitForExit(), 0) << program.standardError();
    std::ifstream line(dir_ / "admin-line");
    return std::string(std::istreambuf_iterator<char>(line), {});
  }

  void writeAdministrators(const std::string& contents) {
    std::ofstream(dir_ / "admins") << contents;
    ::chmod((dir_ / "admins").c_str(), 0600);
  }

  TempDir dir_;
};

TEST_F(ControlPlaneE2ETest, AnOrdinaryPromptIsAllowed) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL());
  const auto reply = inspect("How do I sort a list in Python?");
  EXPECT_EQ(reply.Action, "allow");
  EXPECT_EQ(reply.MaskedText, std::nullopt);
  EXPECT_EQ(reply.Message, std::nullopt);
}

TEST_F(ControlPlaneE2ETest, PersonalDataIsMaskedThenRestoredThroughTheDaemon) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL());

  const auto first = inspect("Write to jane@example.com about card 4539 5787 6362 1486 <now>");
  EXPECT_EQ(first.Action, "mask");
  EXPECT_EQ(first.MaskedText, "Write to [EMAIL_1] about card [CARD_1] <now>");
  EXPECT_EQ(first.Message, fmt::format(message::kMaskedVerdict, "email, payment_card"));
  ASSERT_FALSE(first.MappingToken.empty());

  // The same value keeps its placeholder in the conversation; a new one gets the next number.
  const auto second = inspect("Copy jane@example.com and bob@example.org");
  EXPECT_EQ(second.MaskedText, "Copy [EMAIL_1] and [EMAIL_2]");

  const auto restored = unmask(second.MappingToken, "Sent to [EMAIL_1], [EMAIL_2], [CARD_1].");
  EXPECT_EQ(restored.Text, "Sent to jane@example.com, bob@example.org, 4539 5787 6362 1486.");

  // Another conversation numbers afresh and its token does not reach the first one's values.
  const auto other = inspect("Mail carol@example.net", "C2");
  EXPECT_EQ(other.MaskedText, "Mail [EMAIL_1]");
  EXPECT_EQ(unmask(other.MappingToken, "[EMAIL_1] [EMAIL_2]").Text, "carol@example.net [EMAIL_2]");

  // An unknown token leaves the text as it is.
  EXPECT_EQ(unmask("no-such-token", "Hi [EMAIL_1]").Text, "Hi [EMAIL_1]");
}

TEST_F(ControlPlaneE2ETest, CredentialsAreBlockedWithAMessageThatNamesKindsNotValues) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL());
  const auto reply = inspect("deploy with AKIAZ3MHGQW7XPL5RT2N and mail ops@example.com");
  EXPECT_EQ(reply.Action, "block");
  EXPECT_EQ(reply.Message, fmt::format(message::kBlockedVerdict, "aws_access_key, email"));
  EXPECT_EQ(reply.MaskedText, std::nullopt);
  EXPECT_THAT(reply.Message, Optional(Not(HasSubstr("AKIA"))));
}

TEST_F(ControlPlaneE2ETest, AnUnknownAgentTokenEndsInABlock) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL(), "stolen-or-mistyped");
  const auto reply = inspect("hello");
  EXPECT_EQ(reply.Action, "block");
  EXPECT_EQ(reply.Message, std::string(kFailClosedPrefix) + "control plane returned 401");
}

TEST_F(ControlPlaneE2ETest, AlertsAreStoredAndListedForTheAdminOnly) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL());
  const auto reply = ask({"alert", std::string(kApp), "", "Paste of 3 MB suppressed", ""});
  EXPECT_EQ(json::encode(reply, json::Escaping::plain), "{}");
  inspect("plain question");

  const auto alerts = adminGet(plane, "/admin/alerts");
  ASSERT_TRUE(alerts);
  EXPECT_EQ(alerts->status, 200);
  EXPECT_THAT(alerts->body, HasSubstr(R"("agent":"alice","app":"com.anthropic.claudefordesktop",)"
                                      R"("message":"Paste of 3 MB suppressed"})"));
  const auto inspections = adminGet(plane, "/admin/inspections");
  ASSERT_TRUE(inspections);
  EXPECT_THAT(inspections->body,
              HasSubstr(R"("action":"allow","app":"com.anthropic.claudefordesktop","count":1)"));
  const auto agents = adminGet(plane, "/admin/agents");
  ASSERT_TRUE(agents);
  EXPECT_THAT(agents->body, HasSubstr(R"({"agent":"alice","lastSeen":")"));

  for (std::string_view token : {kAgentToken, std::string_view("wrong")}) {
    const auto refused = adminGet(plane, "/admin/alerts", token);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, errorBody(message::kUnauthorized));
  }
}

// Each administrator of the file is let in with their own token, beside the one of
// ML_CP_ADMIN_TOKEN, and every request answered for one is logged under their name; no one else
// gets in, and no token reaches the log.
TEST_F(ControlPlaneE2ETest, NamedAdministratorsAreLetInAndLoggedByName) {
  constexpr std::string_view kAliceToken = "admin-token-of-alice-0123456789";
  constexpr std::string_view kBobToken = "admin-token-of-bob-0123456789";
  writeAdministrators("# security team\n" + administratorLine(kAliceToken, "alice.admin") +
                      administratorLine(kBobToken, "bob"));
  ControlPlaneProcess plane(dir_, std::string(kAdminToken), 0,
                            {{"ML_CP_ADMIN_TOKENS_FILE", dir_ / "admins"}});
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  EXPECT_EQ(adminStatus(plane, "/admin/alerts?limit=5", kAliceToken), 200);
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kBobToken), 200);
  EXPECT_EQ(adminStatus(plane, "/admin/kinds", kAdminToken), 200);
  EXPECT_EQ(adminStatus(plane, "/admin/alerts?limit=x%0A%5Badmin%5D%20forged", kBobToken), 400);
  for (std::string_view refused :
       {kAgentToken, std::string_view("wrong"), std::string_view("bob")}) {
    EXPECT_EQ(adminStatus(plane, "/admin/agents", refused), 401) << refused;
  }
  plane.process->signal(SIGTERM);
  EXPECT_EQ(plane.process->waitForExit(), 0);

  const std::string log = plane.process->standardError();
  const auto adminLine = [](std::string_view name, std::string_view target, int status) {
    return loggedLine(fmt::format(message::kAdminRequest, name, "GET", target, status));
  };
  EXPECT_THAT(log, HasSubstr(adminLine("alice.admin", "/admin/alerts?limit=5", 200)));
  EXPECT_THAT(log, HasSubstr(adminLine("bob", "/admin/agents", 200)));
  EXPECT_THAT(log, HasSubstr(adminLine("admin", "/admin/kinds", 200)));
  // A parameter cannot break the line or forge another.
  EXPECT_THAT(log,
              HasSubstr(adminLine("bob", "/admin/alerts?limit=x%0A%5Badmin%5D%20forged", 400)));
  std::istringstream lines(log);
  int adminLines = 0;
  for (std::string line; std::getline(lines, line);)
    adminLines += line.find("[admin]") != std::string::npos;
  EXPECT_EQ(adminLines, 4) << "refused requests are not logged";
  for (std::string_view token : {kAliceToken, kBobToken, kAdminToken, kAgentToken}) {
    EXPECT_THAT(log, Not(HasSubstr(std::string(token))));
  }
}

// SIGHUP reads the administrators' file with the others: who it now names is let in, who it no
// longer names is not, and a file that is refused leaves the administrators in force.
TEST_F(ControlPlaneE2ETest, SighupReadsTheAdministratorsAgainAndKeepsThemWhenTheFileIsRefused) {
  constexpr std::string_view kAliceToken = "admin-token-of-alice-0123456789";
  constexpr std::string_view kBobToken = "admin-token-of-bob-0123456789";
  const std::string alice = administratorLine(kAliceToken, "alice");
  const std::string bob = administratorLine(kBobToken, "bob");
  writeAdministrators(alice);
  ControlPlaneProcess plane(dir_, "", 0, {{"ML_CP_ADMIN_TOKENS_FILE", dir_ / "admins"}});
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kAliceToken), 200);
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kBobToken), 401);

  writeAdministrators(bob);
  plane.process->signal(SIGHUP);
  ASSERT_TRUE(plane.process->waitForOutput(loggedLine(message::kReloaded)));
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kAliceToken), 401);
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kBobToken), 200);

  writeAdministrators(bob + administratorLine(kBobToken, "carol"));
  plane.process->signal(SIGHUP);
  const std::string refused =
      loggedLine(fmt::format(message::kReloadRefused,
                             "admin tokens " + (dir_ / "admins") + ": line 2: digest given twice"));
  ASSERT_TRUE(plane.process->waitForOutput(refused));
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kBobToken), 200);
  EXPECT_EQ(adminStatus(plane, "/admin/agents", kAliceToken), 401);
}

// The daemon's identical alerts make one group; the administrator who acknowledges it is logged,
// and kept with it across a restart.
TEST_F(ControlPlaneE2ETest, IdenticalAlertsAreGroupedAndAcknowledgedInAnAdministratorsName) {
  constexpr std::string_view kAliceToken = "admin-token-of-alice-0123456789";
  writeAdministrators(administratorLine(kAliceToken, "alice"));
  const std::map<std::string, std::string> settings{{"ML_CP_ADMIN_TOKENS_FILE", dir_ / "admins"}};
  int port = 0;
  {
    ControlPlaneProcess plane(dir_, "", 0, settings);
    port = plane.port;
    auto daemon = startDaemon(plane.baseURL());
    for (int i = 0; i < 2; ++i) ask({"alert", std::string(kApp), "", "Composer unreadable", ""});
    const auto groups = adminGet(plane, "/admin/alert-groups?state=active", kAliceToken);
    ASSERT_TRUE(groups);
    EXPECT_THAT(groups->body,
                HasSubstr(R"({"groups":[{"id":1,"agent":"alice","app":")" + std::string(kApp) +
                          R"(","message":"Composer unreadable","count":2,)"));
    EXPECT_THAT(groups->body, HasSubstr(R"("lastAlert":2,"state":"active"})"));

    httplib::Client client(plane.baseURL());
    const auto acknowledged =
        client.Post("/admin/alert-groups/acknowledge?group=1&through=2",
                    {{"Authorization", "Bearer " + std::string(kAliceToken)}}, "", "");
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ(acknowledged->status, 204);
    EXPECT_TRUE(plane.process->waitForOutput(
        loggedLine(fmt::format(message::kAdminRequest, "alice", "POST",
                               "/admin/alert-groups/acknowledge?group=1&through=2", 204))));
    plane.process->signal(SIGTERM);
    EXPECT_EQ(plane.process->waitForExit(), 0);
  }
  ControlPlaneProcess again(dir_, "", port, settings);
  ASSERT_EQ(again.port, port) << again.process->standardError();
  const auto groups = adminGet(again, "/admin/alert-groups", kAliceToken);
  ASSERT_TRUE(groups);
  EXPECT_THAT(groups->body, HasSubstr(R"("count":2,)"));
  EXPECT_THAT(groups->body,
              HasSubstr(R"("state":"acknowledged","acknowledgedBy":"alice","acknowledgedAt":")"));
}

// The fleet is the tokens file: an agent enrolled there is listed before it is ever heard from,
// and one enrolled by a reload at once.
TEST_F(ControlPlaneE2ETest, TheFleetListsEveryEnrolledAgentHeardFromOrNot) {
  std::ofstream(dir_ / "tokens") << kAgentToken << " alice\nagent-token-bob-0123456789 bob\n";
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL());
  EXPECT_EQ(inspect("mail jane@example.com").Action, "mask");
  const std::regex listed(
      R"(^\{"silentAfterHours":24,"agents":\[\{"agent":"bob","status":"never"\},)"
      R"(\{"agent":"alice","status":"reporting","lastSeen":"[-0-9T:]+Z","lastAction":"mask",)"
      R"("lastActionAt":"[-0-9T:]+Z"\}\]\}$)");
  const auto fleet = adminGet(plane, "/admin/fleet");
  ASSERT_TRUE(fleet);
  EXPECT_EQ(fleet->status, 200);
  EXPECT_TRUE(std::regex_match(fleet->body, listed)) << fleet->body;

  std::ofstream(dir_ / "tokens") << kAgentToken << " alice\nagent-token-carol-0123456789 carol\n";
  plane.process->signal(SIGHUP);
  ASSERT_TRUE(plane.process->waitForOutput(loggedLine(message::kReloaded)));
  const auto reloaded = adminGet(plane, "/admin/fleet");
  ASSERT_TRUE(reloaded);
  EXPECT_THAT(reloaded->body, HasSubstr(R"({"agent":"carol","status":"never"},{"agent":"alice",)"));
  EXPECT_THAT(reloaded->body, Not(HasSubstr("bob")));
}

// Each a verdict that holds the send back, or a block the companion made itself, relayed by the
// daemon; none of them leaves its text in what the admin reads.
TEST_F(ControlPlaneE2ETest, EverySendHeldBackIsAnIncidentTheAdminFiltersAndExports) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  auto daemon = startDaemon(plane.baseURL());
  inspect("plain question");
  inspect("mail jane@example.com");
  inspect("key AKIAZ3MHGQW7XPL5RT2N");
  const auto relayed = ask({"blocked", "=cmd|' /C calc'!A0", "", "", "", "no_verdict", ""});
  EXPECT_EQ(json::encode(relayed, json::Escaping::plain), "{}");
  // The daemon answers once the control plane has taken the report.
  const auto incidents = adminGet(plane, "/admin/incidents");
  ASSERT_TRUE(incidents);
  EXPECT_EQ(incidents->status, 200);
  EXPECT_THAT(incidents->body, StartsWith(R"({"total":3,"incidents":[{"time":")"));
  EXPECT_THAT(incidents->body,
              HasSubstr(R"("agent":"alice","app":"com.anthropic.claudefordesktop",)"
                        R"("appName":"Claude.app","action":"block","kinds":["aws_access_key"],)"
                        R"("kindNames":["AWS access key ID"],"riskLevel":"high",)"
                        R"("reason":"policy","reasonName":"Control plane policy"})"));
  EXPECT_THAT(incidents->body, HasSubstr(R"("action":"block","kinds":[],"kindNames":[],)"
                                         R"("riskLevel":"","reason":"no_verdict",)"));
  for (std::string_view value : {"jane@example.com", "AKIAZ3MHGQW7XPL5RT2N", "plain question"})
    EXPECT_THAT(incidents->body, Not(HasSubstr(std::string(value))));

  const auto masks = adminGet(plane, "/admin/incidents?action=mask&kind=email&search=LI");
  ASSERT_TRUE(masks);
  EXPECT_THAT(masks->body, StartsWith(R"({"total":1,"incidents":[)"));
  EXPECT_THAT(masks->body, HasSubstr(R"("kinds":["email"])"));
  const auto firstPage = adminGet(plane, "/admin/incidents?limit=2");
  ASSERT_TRUE(firstPage);
  const std::smatch next = [&] {
    std::smatch found;
    std::regex_search(firstPage->body, found, std::regex(R"re("next":"([0-9]+\.[0-9]+)")re"));
    return found;
  }();
  ASSERT_EQ(next.size(), 2u) << firstPage->body;
  const auto lastPage = adminGet(plane, "/admin/incidents?limit=2&before=" + next[1].str());
  ASSERT_TRUE(lastPage);
  EXPECT_THAT(lastPage->body, StartsWith(R"({"total":3,"incidents":[{)"));
  EXPECT_THAT(lastPage->body, HasSubstr(R"("kinds":["email"])"));
  EXPECT_THAT(lastPage->body, Not(HasSubstr(R"("next")")));

  const auto csv = adminGet(plane, "/admin/incidents.csv?action=block");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_THAT(
      csv->get_header_value("Content-Disposition"),
      ::testing::MatchesRegex(R"(attachment; filename="incidents-[0-9]{8}T[0-9]{6}Z\.csv")"));
  EXPECT_EQ(csv->get_header_value("X-Incidents-Next"), "");
  EXPECT_THAT(csv->body,
              StartsWith("time_utc,agent,application,bundle_id,action,kinds,kind_ids,risk_level,"
                         "decided_by\r\n"));
  EXPECT_THAT(csv->body, HasSubstr(",alice,,'=cmd|' /C calc'!A0,block,,,,"
                                   "\"On the Mac: no verdict, daemon unreachable\"\r\n"));
  EXPECT_THAT(csv->body,
              HasSubstr(",alice,Claude.app,com.anthropic.claudefordesktop,block,"
                        "AWS access key ID,aws_access_key,high,Control plane policy\r\n"));
  EXPECT_THAT(csv->body, Not(HasSubstr("email")));
  const auto cut = adminGet(plane, "/admin/incidents.csv?limit=1");
  ASSERT_TRUE(cut);
  EXPECT_THAT(cut->get_header_value("X-Incidents-Next"),
              ::testing::MatchesRegex("[0-9]+\\.[0-9]+"));

  const auto refused = adminGet(plane, "/admin/incidents?limit=0");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body,
            errorBody(fmt::format(message::kWantLimit, cp::kIncidentPageLimits.maxLimit)));
  for (const std::string path : {"/admin/incidents", "/admin/incidents.csv", "/admin/names"}) {
    const auto stranger = adminGet(plane, path, kAgentToken);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 401) << path;
  }
}

TEST_F(ControlPlaneE2ETest, TheNamesDocumentNamesTheAgentsTargetsAndEveryKind) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  const auto names = adminGet(plane, "/admin/names");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->status, 200);
  EXPECT_THAT(
      names->body,
      AllOf(HasSubstr(R"({"type":"app","id":"com.anthropic.claudefordesktop",)"
                      R"("name":"Claude.app"})"),
            HasSubstr(R"({"type":"app","id":"com.openai.codex",)"
                      R"x("name":"ChatGPT.app (Codex)"})x"),
            HasSubstr(R"({"type":"kind","id":"us_ssn","name":"US social security number"})"),
            HasSubstr(R"({"type":"reason","id":"composer_unreadable",)")));
}

TEST_F(ControlPlaneE2ETest, MappingsAndAlertsSurviveARestart) {
  std::string token;
  int port = 0;
  {
    ControlPlaneProcess plane(dir_, std::string(kAdminToken));
    port = plane.port;
    auto daemon = startDaemon(plane.baseURL());
    token = inspect("reach me at jane@example.com").MappingToken;
    ask({"alert", std::string(kApp), "", "before restart", ""});
    plane.process->signal(SIGTERM);
    EXPECT_EQ(plane.process->waitForExit(), 0);
  }
  ControlPlaneProcess again(dir_, std::string(kAdminToken), port);
  ASSERT_EQ(again.port, port) << again.process->standardError();
  auto daemon = startDaemon(again.baseURL());
  EXPECT_EQ(unmask(token, "[EMAIL_1]").Text, "jane@example.com");
  EXPECT_EQ(inspect("and jane@example.com again").MaskedText, "and [EMAIL_1] again");
  const auto alerts = adminGet(again, "/admin/alerts");
  ASSERT_TRUE(alerts);
  EXPECT_THAT(alerts->body, HasSubstr("before restart"));
}

TEST_F(ControlPlaneE2ETest, BadRequestsGetJsonErrors) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  httplib::Client client(plane.baseURL());
  const httplib::Headers auth{{"Authorization", "Bearer " + std::string(kAgentToken)}};
  struct Case {
    std::string body;
    httplib::Headers headers;
    int status;
    std::string error;  // the start of the body
  };
  // The error's text is the decoder's, after the fixed start.
  const std::string invalidJson = R"({"error":")" + fmt::format(message::kInvalidJson, "");
  const Case cases[] = {
      {R"({"prompt":"x")", auth, 400, invalidJson},
      {R"({"prompt":1})", auth, 400, invalidJson},
      {std::string(70'000, 'a'), auth, 413, errorBody(message::kBodyTooLarge)},
      {R"({"prompt":"x"})", {}, 401, errorBody(message::kUnauthorized)},
      {R"({"prompt":"x"})",
       {{"Authorization", std::string(kAgentToken)}},
       401,
       errorBody(message::kUnauthorized)},
  };
  for (const auto& c : cases) {
    const auto answer = client.Post("/endpoint/inspect", c.headers, c.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.body.substr(0, 40);
    EXPECT_THAT(answer->body, StartsWith(c.error));
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  }
}

TEST_F(ControlPlaneE2ETest, StartsWithOneLineThatHoldsNoTokenAndStopsCleanlyOnSigterm) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  plane.process->signal(SIGTERM);
  EXPECT_EQ(plane.process->waitForExit(), 0);
  const std::string log = plane.process->standardError();
  EXPECT_THAT(log, Not(HasSubstr(std::string(kAgentToken))));
  EXPECT_THAT(log, Not(HasSubstr(std::string(kAdminToken))));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(
               R"(^[0-9/]{10} [0-9:]{8} \[startup\] listening on http://127\.0\.0\.1:[0-9]+ )"
               R"(tokens=.*/tokens policy=built-in database=.*/cp\.db maxBodyBytes=65536 )"
               R"(maxBodyBytesInFlight=268435456 mappingTtl=86400s retention=90d silentAfter=24h )"
               R"(threads=64 requestTimeout=10s )"
               R"(idleTimeout=75s maxHeaderBytes=16384 maxHeaderCount=64 )"
               R"(maxConnections=10000 maxConnectionsPerAddress=256 admin=on\n)")))
      << log;
  EXPECT_THAT(log, HasSubstr(loggedLine(message::kDraining)));
}

// A client that keeps sending header lines, as a slow attacker does to outlast a per-read
// timeout, and a daemon's quiet kept-alive connection are closed at once: neither holds the exit.
TEST_F(ControlPlaneE2ETest, SigtermEndsItWhileASlowClientKeepsSendingAndAnotherWaits) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  TcpClient idle(plane.port);
  ASSERT_TRUE(idle.send("GET /admin/agents HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(idle.readAnswer());
  TcpClient slow(plane.port);
  ASSERT_TRUE(slow.send("POST /endpoint/inspect HTTP/1.1\r\n"));
  std::atomic<bool> exited{false};
  std::thread trickle([&] {
    for (int line = 0; !exited; ++line) {
      slow.send("X-Line-" + std::to_string(line) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  plane.process->signal(SIGTERM);
  const int status = plane.process->waitForExit();
  exited = true;
  trickle.join();
  EXPECT_EQ(status, 0) << plane.process->standardError();
  EXPECT_TRUE(idle.closedByPeer());
}

// Whether the process blocks SIGTERM, as the control plane does from its first statement on.
bool blocksSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// A second control plane on the first one's database waits for it at start-up, up to SQLite's
// busy time-out; a SIGTERM then ends the wait and the process.
TEST_F(ControlPlaneE2ETest, ASignalDuringStartUpEndsItThere) {
  ControlPlaneProcess holder(dir_, std::string(kAdminToken));
  ASSERT_NE(holder.port, 0) << holder.process->standardError();
  ChildOptions options;
  options.environment = {{"ML_CP_TOKENS_FILE", dir_ / "tokens"},
                         {"ML_CP_DATABASE", dir_ / "cp.db"},
                         {"ML_CP_LISTEN", "127.0.0.1:0"}};
  options.standardErrorFile = dir_ / "second.log";
  ChildProcess second(ML_CONTROL_PLANE_PROGRAM, options);
  for (int attempt = 0; attempt < 10'000 && !blocksSigterm(second.pid()); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitForExit(), 0);
  const std::string log = second.standardError();
  EXPECT_THAT(log, HasSubstr(loggedLine(message::kStoppedStarting)));
  EXPECT_THAT(log, Not(HasSubstr("[startup]"))) << "it ended before start-up could fail";
}

TEST_F(ControlPlaneE2ETest, APolicyFileChangesTheVerdicts) {
  std::ofstream(dir_ / "policy.json") << R"({"email":"allow","payment_card":"block"})";
  ControlPlaneProcess plane(dir_, std::string(kAdminToken), 0,
                            {{"ML_CP_POLICY_FILE", dir_ / "policy.json"}});
  auto daemon = startDaemon(plane.baseURL());
  EXPECT_EQ(inspect("mail jane@example.com").Action, "allow");
  const auto card = inspect("card 4539 5787 6362 1486");
  EXPECT_EQ(card.Action, "block");
  EXPECT_EQ(card.Message, fmt::format(message::kBlockedVerdict, "payment_card"));
  EXPECT_EQ(inspect("IBAN DE89 3704 0044 0532 0130 00").MaskedText, "IBAN [IBAN_1]");
}

// SIGHUP reads the files again: what they now say holds for the requests that follow, and a
// file that is refused changes nothing.
TEST_F(ControlPlaneE2ETest, SighupReadsTheTokensAndPolicyAgainAndKeepsThemWhenOneIsRefused) {
  constexpr std::string_view kBobToken = "agent-token-bob-0123456789";
  std::ofstream(dir_ / "policy.json") << R"({"email":"allow"})";
  ControlPlaneProcess plane(dir_, std::string(kAdminToken), 0,
                            {{"ML_CP_POLICY_FILE", dir_ / "policy.json"}});
  auto daemon = startDaemon(plane.baseURL());
  const auto bobsStatus = [&] {
    httplib::Client client(plane.baseURL());
    const auto answer = client.Post(
        std::string(endpoint::kInspectPath),
        {{"Authorization", "Bearer " + std::string(kBobToken)}},
        R"({"prompt":"hello","provider":"com.app","conversationId":"","channel":"uihook"})",
        "application/json");
    return answer ? answer->status : 0;
  };
  EXPECT_EQ(inspect("mail jane@example.com").Action, "allow");
  EXPECT_EQ(bobsStatus(), 401);

  std::ofstream(dir_ / "policy.json") << R"({"email":"block"})";
  std::ofstream(dir_ / "tokens") << kAgentToken << " alice\n" << kBobToken << " bob\n";
  plane.process->signal(SIGHUP);
  ASSERT_TRUE(plane.process->waitForOutput(loggedLine(message::kReloaded)));
  EXPECT_EQ(inspect("mail jane@example.com").Action, "block");
  EXPECT_EQ(bobsStatus(), 200);

  std::ofstream(dir_ / "tokens") << kAgentToken << " alice\n" << kBobToken << " alice\n";
  plane.process->signal(SIGHUP);
  ASSERT_TRUE(plane.process->waitForOutput(
      loggedLine(fmt::format(message::kReloadRefused, "tokens " + (dir_ / "tokens") +
                                                          ": line 2: agent alice given twice"))));
  EXPECT_EQ(inspect("mail jane@example.com").Action, "block");
  EXPECT_EQ(bobsStatus(), 200);
}

TEST_F(ControlPlaneE2ETest, APolicyFileWithATypoStopsTheStart) {
  std::ofstream(dir_ / "policy.json") << R"({"emial":"allow"})";
  ControlPlaneProcess plane(dir_, std::string(kAdminToken), 0,
                            {{"ML_CP_POLICY_FILE", dir_ / "policy.json"}});
  EXPECT_EQ(plane.process->waitForExit(), 1);
  EXPECT_THAT(plane.process->standardError(),
              HasSubstr(fmt::format(message::kStartupFailed, "policy " + (dir_ / "policy.json") +
                                                                 ": unknown kind \"emial\"")));
}

// The daemon verifies an https control plane against the authorities it is given, or else the
// system's, and the name in the certificate against the URL's; whatever fails, it fails closed.
TEST_F(ControlPlaneE2ETest, OverHttpsTheDaemonTrustsOnlyTheAuthorityItIsGivenForTheNameItCalls) {
  const TestAuthority authority;
  const std::string unreachable = std::string(kFailClosedPrefix) + "control plane unreachable";
  struct Case {
    std::string label;
    std::vector<std::string> names;  // in the control plane's certificate
    bool trusted;                    // the daemon is given the test's authority
    std::string message;             // of the verdict; empty for the real one
    std::string cause;               // in the daemon's log
  };
  const Case cases[] = {
      {"trusted", {"127.0.0.1", "localhost"}, true, "", ""},
      {"the system's authorities",
       {"127.0.0.1", "localhost"},
       false,
       unreachable,
       "SSL certificate problem"},
      {"another name",
       {"control-plane.example"},
       true,
       unreachable,
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  for (const auto& c : cases) {
    const auto files = authority.writeFiles(dir_.path(), "server", authority.certify(c.names));
    ControlPlaneProcess plane(
        dir_, std::string(kAdminToken), 0,
        {{"ML_CP_TLS_CERT_FILE", files.certificate}, {"ML_CP_TLS_KEY_FILE", files.key}});
    ASSERT_THAT(plane.baseURL(), StartsWith("https://127.0.0.1:"))
        << plane.process->standardError();
    auto daemon = startDaemon(plane.baseURL(), kAgentToken, c.trusted ? files.authority : "");
    const auto reply = inspect("mail jane@example.com");
    if (c.message.empty()) {
      EXPECT_EQ(reply.Action, "mask") << c.label;
      EXPECT_EQ(reply.MaskedText, "mail [EMAIL_1]") << c.label;
    } else {
      EXPECT_EQ(reply.Action, "block") << c.label;
      EXPECT_EQ(reply.Message, c.message) << c.label;
      EXPECT_THAT(daemon->standardError(), HasSubstr(c.cause)) << c.label;
    }
  }
}

// What would let others read agents' tokens and prompts, or stand for an administrator, stops
// the start in one line, status 1: a tokens or administrators file or a TLS key others can read,
// plain HTTP on an address others reach.
TEST_F(ControlPlaneE2ETest, RefusesToStartWhereOthersCouldReadTokensOrPrompts) {
  const TestAuthority authority;
  const auto files = authority.writeFiles(dir_.path(), "server", authority.certify({"127.0.0.1"}));
  const std::map<std::string, std::string> withTls{{"ML_CP_TLS_CERT_FILE", files.certificate},
                                                   {"ML_CP_TLS_KEY_FILE", files.key}};
  struct Case {
    std::string file;  // made readable by others
    std::map<std::string, std::string> settings;
    std::string error;  // why it does not start
  };
  writeAdministrators(administratorLine("admin-token-of-alice-0123456789", "alice"));
  const Case cases[] = {
      {dir_ / "tokens",
       {},
       "tokens " + (dir_ / "tokens") + ": readable by others; make it mode 0600"},
      {dir_ / "admins",
       {{"ML_CP_ADMIN_TOKENS_FILE", dir_ / "admins"}},
       "admin tokens " + (dir_ / "admins") + ": readable by others; make it mode 0600"},
      {files.key, withTls, "tls key " + files.key + ": readable by others; make it mode 0600"},
      {"",
       {{"ML_CP_LISTEN", "0.0.0.0:0"}},
       "listen: \"0.0.0.0\" is not a loopback address, and plain HTTP would carry "
       "agents' tokens and prompts in the clear — set ML_CP_TLS_CERT_FILE and "
       "ML_CP_TLS_KEY_FILE, or ML_CP_ALLOW_PLAIN_HTTP=1 behind a proxy that ends TLS"},
  };
  for (const auto& c : cases) {
    if (!c.file.empty()) ::chmod(c.file.c_str(), 0644);
    ControlPlaneProcess plane(dir_, std::string(kAdminToken), 0, c.settings);
    EXPECT_EQ(plane.process->waitForExit(), 1) << c.error;
    const std::string log = plane.process->standardError();
    EXPECT_TRUE(std::regex_match(log, std::regex(R"([0-9/]{10} [0-9:]{8} [^\n]*\n)"))) << log;
    EXPECT_THAT(log, HasSubstr(loggedLine(fmt::format(message::kStartupFailed, c.error))));
    if (!c.file.empty()) ::chmod(c.file.c_str(), 0600);
  }
}

}  // namespace
}  // namespace ml
