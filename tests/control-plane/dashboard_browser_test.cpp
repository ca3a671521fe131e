// The dashboard in a real browser: headless Chromium loads the page from the control plane
// process, after the real daemon has relayed inspections and an alert to it, and the test reads
// the document the page's script built. On a fleet of agents, one browser driven through the
// DevTools protocol goes through the page's states as an administrator would: filtering the
// incidents, exporting them, a refresh that fails, a phone's screen. Each state leaves a
// screenshot under the build tree's artefacts/dashboard/.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "common/json.h"
#include "control-plane/server/admin_api.h"
#include "control-plane/server/control_plane.h"
#include "control-plane/server/dashboard.h"
#include "control-plane/server/log_lines.h"
#include "control-plane/service/clock.h"
#include "control-plane/service/storage.h"
#include "control-plane/service/tokens.h"
#include "protocol/ipc_messages.h"
#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/control_plane_process.h"
#include "tests/support/daemon_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_client.h"

namespace ml {
namespace {

using ::testing::AllOf;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ControlPlaneProcess;
using testing::DaemonProcess;
using ::testing::HasSubstr;
using testing::HeadlessChromium;
using ::testing::Not;
using testing::TempDir;
using testing::UnixClient;

constexpr std::string_view kAgentToken = "agent-token-alice-0123456789";
constexpr std::string_view kAdminToken = "admin-token-0123456789";
constexpr std::string_view kClaude = "com.anthropic.claudefordesktop";
constexpr std::string_view kChatGPT = "com.openai.chat";
// Markup in a value must reach the page as text.
constexpr std::string_view kAlert = "Composer <b>unreadable</b> & <img src=x> for 30 s";

// Chromium's own flags: no sandbox, because CI runs the tests as root, which the sandbox
// refuses (the page is the project's own).
std::vector<std::string> chromiumArguments(const TempDir& dir) {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-dev-shm-usage",
          "--no-first-run",
          "--user-data-dir=" + (dir / "chromium-profile"),
          "--window-size=1366,900"};
}

// Runs Chromium on `url` with `extra` flags and returns what it printed on standard output. A
// virtual-time budget has the document read once the page's requests have been answered, and
// before its first refresh is due.
std::string runChromium(const TempDir& dir, const std::string& url,
                        const std::vector<std::string>& extra) {
  ChildOptions options;
  options.arguments = chromiumArguments(dir);
  options.arguments.push_back("--virtual-time-budget=3000");
  options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
  options.arguments.push_back(url);
  options.environment = {{"HOME", dir.path()}};
  options.workingDirectory = dir.path();
  options.standardOutputFile = dir / "chromium.out";
  options.standardErrorFile = dir / "chromium.err";
  ChildProcess chromium(ML_CHROMIUM_PROGRAM, options);
  EXPECT_EQ(chromium.waitForExit(), 0) << chromium.standardError();
  std::ifstream file(dir / "chromium.out");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The page's address with the admin token in the fragment, which the browser never sends.
std::string dashboardURL(const std::string& baseURL, std::string_view token) {
  return baseURL + std::string(cp::kDashboardPath) + "#token=" + std::string(token);
}

class DashboardBrowserTest : public ::testing::Test {
 protected:
  DashboardBrowserTest() {
    std::ofstream(dir_ / "tokens") << kAgentToken << " alice\n";
    ::chmod((dir_ / "tokens").c_str(), 0600);
  }

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(ML_CHROMIUM_PROGRAM))
        << "Chromium is missing: scripts/setup.sh installs it";
  }

  void ask(const DaemonProcess& daemon, const ipcRequest& request) {
    UnixClient client(daemon.socketPath());
    client.send(ipc::requestLine(request));
    ASSERT_TRUE(client.readLine().has_value());
  }

  std::string dumpDom(const std::string& url) { return runChromium(dir_, url, {"--dump-dom"}); }

  TempDir dir_;
};

TEST_F(DashboardBrowserTest, ShowsTheAlertsInspectionsKindsAndAgentsTheDaemonReported) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  {
    DaemonProcess daemon(dir_, plane.baseURL(), std::string(kAgentToken));
    const std::string claude(kClaude), chatGPT(kChatGPT);
    ask(daemon, {"inspect", claude, "C1", "How do I sort a list in Python?", ""});
    ask(daemon,
        {"inspect", claude, "C1", "Mail jane@example.com the card 4539 5787 6362 1486", ""});
    ask(daemon, {"inspect", chatGPT, "C2", "deploy with AKIAZ3MHGQW7XPL5RT2N", ""});
    ask(daemon, {"inspect", chatGPT, "C2", "and reach ops@example.org", ""});
    ask(daemon, {"alert", chatGPT, "", std::string(kAlert), ""});
    EXPECT_EQ(daemon.stop(), 0);
  }

  const std::string dom = dumpDom(dashboardURL(plane.baseURL(), kAdminToken));
  EXPECT_THAT(dom, HasSubstr(R"(<body data-state="loaded">)"));
  EXPECT_THAT(dom, HasSubstr(R"(<main id="panels">)"));
  EXPECT_THAT(dom, HasSubstr(R"(<p id="error" role="alert" hidden="">)"));
  // The alert, with its markup as text: no element came from it.
  EXPECT_THAT(dom, HasSubstr(R"(<td data-label="Agent">alice</td><td class="app" )"
                             R"(data-label="Application"><span class="bundle alone">com.<wbr>)"
                             R"(openai.<wbr>chat</span></td><td class="message" )"
                             R"(data-label="Message">Composer &lt;b&gt;unreadable&lt;/b&gt; )"
                             R"(&amp; &lt;img src=x&gt; for 30 s</td>)"));
  EXPECT_THAT(dom, Not(HasSubstr("<img")));
  // The chart's totals by action, and the counts by application.
  EXPECT_THAT(dom, HasSubstr(R"(<li class="allow">allow: 1</li><li class="mask">mask: 2</li>)"
                             R"(<li class="block">block: 1</li>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<rect )"));
  EXPECT_THAT(dom, AllOf(HasSubstr(R"(<td class="app"><span class="app-name">Claude.app</span> )"
                                   R"(<span class="bundle">com.<wbr>anthropic.<wbr>)"
                                   R"(claudefordesktop</span></td><td class="num">1</td>)"
                                   R"(<td class="num">1</td><td class="num">0</td>)"),
                         HasSubstr(R"(<td class="app"><span class="bundle alone">com.<wbr>)"
                                   R"(openai.<wbr>chat</span></td><td class="num">0</td>)"
                                   R"(<td class="num">1</td><td class="num">1</td>)")));
  // Kinds by name, each with its identifier in the tooltip.
  EXPECT_THAT(dom, AllOf(HasSubstr(R"(<td><span class="kind" title="email">Email address</span>)"
                                   R"(</td><td class="num">2</td>)"),
                         HasSubstr(R"(<td><span class="kind" title="payment_card">Payment card )"
                                   R"(number</span></td><td class="num">1</td>)"),
                         HasSubstr(R"(<td><span class="kind" title="aws_access_key">AWS access )"
                                   R"(key ID</span></td><td class="num">1</td>)")));
  EXPECT_THAT(dom,
              HasSubstr(R"(<tr class="reporting"><td>alice</td><td class="status">Reporting</td>)"
                        R"(<td class="time")"));
  // Kinds and counts only: no value of a prompt reaches the page.
  for (std::string_view value : {"jane@example.com", "4539", "AKIAZ3MHGQW7XPL5RT2N", "sort a list"})
    EXPECT_THAT(dom, Not(HasSubstr(std::string(value))));

  std::filesystem::create_directories(ML_ARTEFACT_DIR);
  const std::string screenshot = std::string(ML_ARTEFACT_DIR) + "/dashboard.png";
  std::filesystem::remove(screenshot);
  runChromium(dir_, dashboardURL(plane.baseURL(), kAdminToken), {"--screenshot=" + screenshot});
  std::ifstream png(screenshot, std::ios::binary);
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  std::cout << "dashboard screenshot: " << screenshot << "\n";
}

// Identical alerts make one row with their count; a group an administrator acknowledged says
// who did, until an alert after it makes it active again.
TEST_F(DashboardBrowserTest, GroupsIdenticalAlertsAndShowsWhoAcknowledgedThem) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  const std::string unreadable = "Composer unreadable for 30 s";
  const std::string paste = "Paste of 3 MB suppressed";
  httplib::Client admin(plane.baseURL());
  const httplib::Headers asAdmin{{"Authorization", "Bearer " + std::string(kAdminToken)}};
  {
    DaemonProcess daemon(dir_, plane.baseURL(), std::string(kAgentToken));
    for (int i = 0; i < 3; ++i) ask(daemon, {"alert", std::string(kChatGPT), "", unreadable, ""});
    ask(daemon, {"alert", std::string(kClaude), "", paste, ""});
    // The paste group is alert 4, and the group 2.
    const auto acknowledged = admin.Post(
        std::string(cp::kAdminAcknowledgeAlertGroupPath) + "?group=2&through=4", asAdmin, "", "");
    ASSERT_TRUE(acknowledged);
    ASSERT_EQ(acknowledged->status, 204);
    EXPECT_EQ(daemon.stop(), 0);
  }
  const std::string acknowledgedDom = dumpDom(dashboardURL(plane.baseURL(), kAdminToken));
  EXPECT_THAT(acknowledgedDom, HasSubstr(R"(<body data-state="loaded">)"));
  // The active group first, with its count and the button; the acknowledged one after it.
  const std::regex active(
      R"(<tbody><tr class="active"><td class="time" title="[-0-9T:]+Z"[^>]*>[-0-9 :]+</td>)"
      R"(<td[^>]*>alice</td><td class="app"[^>]*>.*?</td><td class="message"[^>]*>Composer unreadable for 30 s</td>)"
      R"(<td class="num"[^>]*>3</td><td class="time" title="[-0-9T:]+Z"[^>]*>[-0-9 :]+</td>)"
      R"(<td class="state"[^>]*><span class="active">Active</span>)"
      R"(<button type="button">Acknowledge</button></td></tr>)");
  EXPECT_TRUE(std::regex_search(acknowledgedDom, active)) << acknowledgedDom;
  const std::regex byAdmin(
      R"(<tr class="acknowledged">.*<td[^>]*>alice</td><td class="app"[^>]*>.*?</td>)"
      R"(<td class="message"[^>]*>Paste of 3 MB suppressed</td><td class="num"[^>]*>1</td>)"
      R"(.*<td class="state"[^>]*>Acknowledged by admin, [-0-9 :]+</td></tr></tbody>)");
  EXPECT_TRUE(std::regex_search(acknowledgedDom, byAdmin)) << acknowledgedDom;

  {
    DaemonProcess daemon(dir_, plane.baseURL(), std::string(kAgentToken));
    ask(daemon, {"alert", std::string(kClaude), "", paste, ""});
    EXPECT_EQ(daemon.stop(), 0);
  }
  const std::string againDom = dumpDom(dashboardURL(plane.baseURL(), kAdminToken));
  const std::regex again(
      R"(<tr class="active">.*<td class="message"[^>]*>Paste of 3 MB suppressed</td>)"
      R"(<td class="num"[^>]*>2</td>.*<td class="state"[^>]*><span class="active">Active</span>)"
      R"(<span class="muted"> \(last acknowledged by admin, [-0-9 :]+\)</span>)"
      R"(<button type="button">Acknowledge</button></td></tr>)");
  EXPECT_TRUE(std::regex_search(againDom, again)) << againDom;
  EXPECT_THAT(againDom, Not(HasSubstr(R"(<tr class="acknowledged">)")));

  std::filesystem::create_directories(ML_ARTEFACT_DIR);
  const std::string screenshot = std::string(ML_ARTEFACT_DIR) + "/dashboard-alert-groups.png";
  runChromium(dir_, dashboardURL(plane.baseURL(), kAdminToken), {"--screenshot=" + screenshot});
  EXPECT_TRUE(std::filesystem::exists(screenshot));
  std::cout << "dashboard screenshot: " << screenshot << "\n";
}

// The button acknowledges the group in the name of the administrator whose token the page holds,
// and the page then shows who did.
TEST_F(DashboardBrowserTest, TheAcknowledgeButtonActsInTheNameOfTheAdministratorOfThePage) {
  constexpr std::string_view kCarolToken = "admin-token-of-carol-0123456789";
  std::ofstream(dir_ / "admins") << cp::administratorLine(kCarolToken, "carol").value();
  ::chmod((dir_ / "admins").c_str(), 0600);
  ControlPlaneProcess plane(dir_, "", 0, {{"ML_CP_ADMIN_TOKENS_FILE", dir_ / "admins"}});
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  {
    DaemonProcess daemon(dir_, plane.baseURL(), std::string(kAgentToken));
    for (int i = 0; i < 2; ++i) {
      ask(daemon, {"alert", std::string(kChatGPT), "", "Composer unreadable for 30 s", ""});
    }
    EXPECT_EQ(daemon.stop(), 0);
  }

  HeadlessChromium browser(ML_CHROMIUM_PROGRAM, dir_, 1366, 900, "UTC");
  browser.navigate(dashboardURL(plane.baseURL(), kCarolToken));
  const std::string button = "document.querySelector('#alert-groups tr.active button')";
  ASSERT_TRUE(browser.waitFor(button)) << browser.text("document.body.dataset.state");
  browser.evaluate(button + ".click()");
  EXPECT_TRUE(browser.waitFor("document.querySelector('#alert-groups tr.acknowledged')"));
  const std::string rows = browser.text("document.querySelector('#alert-groups tbody').outerHTML");
  const std::regex acknowledged(
      R"(^<tbody><tr class="acknowledged">.*<td class="message"[^>]*>Composer unreadable for 30 s</td>)"
      R"(<td class="num"[^>]*>2</td>.*<td class="state"[^>]*>Acknowledged by carol, [-0-9 :]+</td></tr></tbody>$)");
  EXPECT_TRUE(std::regex_match(rows, acknowledged)) << rows;
  EXPECT_TRUE(plane.process->waitForOutput(
      " " +
      fmt::format(cp::message::kAdminRequest, "carol", "POST",
                  std::string(cp::kAdminAcknowledgeAlertGroupPath) + "?group=1&through=2", 204) +
      "\n"));
}

// Every agent of the tokens file is listed: one never heard from, and one whose last word, long
// ago, is in the database from an earlier run, stand out above the one that reports.
TEST_F(DashboardBrowserTest, TheFleetShowsTheAgentsNeverHeardFromAndTheSilentOnes) {
  std::ofstream(dir_ / "tokens") << kAgentToken << " alice\n"
                                 << "agent-token-bob-0123456789 bob\n"
                                 << "agent-token-carol-0123456789 carol\n";
  {
    auto storage = cp::Storage::open(dir_ / "cp.db");
    ASSERT_TRUE(storage.ok()) << storage.error().text;
    const cp::UnixSeconds threeDaysAgo = cp::systemClock() - 3 * 24 * 3600;
    ASSERT_TRUE((*storage)->recordInspections(
        {{threeDaysAgo, "carol", std::string(kClaude), "block", {"aws_access_key"}, 40, 0}}));
  }
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  {
    DaemonProcess daemon(dir_, plane.baseURL(), std::string(kAgentToken));
    ask(daemon, {"inspect", std::string(kClaude), "C1", "How do I sort a list in Python?", ""});
    EXPECT_EQ(daemon.stop(), 0);
  }

  const std::string dom = dumpDom(dashboardURL(plane.baseURL(), kAdminToken));
  EXPECT_THAT(dom, HasSubstr(R"(<body data-state="loaded">)"));
  EXPECT_THAT(
      dom, HasSubstr(R"(<p id="fleet-note" class="muted">Silent: not heard from for over 24 h.)"));
  const std::regex fleet(
      R"(<tbody><tr class="never"><td>bob</td><td class="status">Never heard from</td>)"
      R"(<td class="empty">never</td><td>none yet</td></tr>)"
      R"(<tr class="silent"><td>carol</td><td class="status">Silent</td>)"
      R"(<td class="time" title="[-0-9T:]+Z">[-0-9 :]+ \(3 days ago\)</td><td>block</td></tr>)"
      R"(<tr class="reporting"><td>alice</td><td class="status">Reporting</td>)"
      R"(<td class="time" title="[-0-9T:]+Z">[-0-9 :]+ \([0-9]+ s ago\)</td><td>allow</td></tr></tbody>)");
  EXPECT_TRUE(std::regex_search(dom, fleet)) << dom;

  std::filesystem::create_directories(ML_ARTEFACT_DIR);
  const std::string screenshot = std::string(ML_ARTEFACT_DIR) + "/dashboard-fleet.png";
  runChromium(dir_, dashboardURL(plane.baseURL(), kAdminToken), {"--screenshot=" + screenshot});
  EXPECT_TRUE(std::filesystem::exists(screenshot));
  std::cout << "dashboard screenshot: " << screenshot << "\n";
}

TEST_F(DashboardBrowserTest, ARefusedTokenShowsTheErrorAndAsksForTheTokenAgain) {
  ControlPlaneProcess plane(dir_, std::string(kAdminToken));
  ASSERT_NE(plane.port, 0) << plane.process->standardError();
  const std::string dom = dumpDom(dashboardURL(plane.baseURL(), kAgentToken));
  EXPECT_THAT(dom, HasSubstr(R"(<body data-state="error">)"));
  EXPECT_THAT(dom, HasSubstr(R"(<p id="error" role="alert">Could not load the dashboard data: )"
                             R"(the admin token was refused (HTTP 401).</p>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<form id="login">)"));
  EXPECT_THAT(dom, HasSubstr(R"(<main id="panels" hidden="">)"));

  const std::string screenshot = std::string(ML_ARTEFACT_DIR) + "/dashboard-refused-token.png";
  std::filesystem::create_directories(ML_ARTEFACT_DIR);
  runChromium(dir_, dashboardURL(plane.baseURL(), kAgentToken), {"--screenshot=" + screenshot});
  EXPECT_TRUE(std::filesystem::exists(screenshot));
  std::cout << "dashboard screenshot: " << screenshot << "\n";
}

// The page from a server whose admin API fails, as the control plane's does when its database
// cannot be read.
TEST_F(DashboardBrowserTest, AnAdminAPIThatFailsShowsTheErrorNotEmptyTables) {
  auto routes = cp::dashboardRoutes();
  for (const auto path :
       {cp::kAdminAlertsPath, cp::kAdminInspectionsPath, cp::kAdminKindsPath, cp::kAdminAgentsPath,
        cp::kAdminAlertGroupsPath, cp::kAdminFleetPath, cp::kAdminNamesPath}) {
    routes.push_back({"GET", std::string(path), [](const cp::HttpRequest&) {
                        return cp::jsonError(500, cp::message::kInternalError);
                      }});
  }
  cp::Settings settings;
  testing::CapturedLog log;
  const Logger logger(log);
  cp::HttpServer server(cp::serverOptionsOf(settings), std::move(routes), logger);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  std::thread serving([&server] { server.serve(); });

  const std::string dom =
      dumpDom(dashboardURL("http://127.0.0.1:" + std::to_string(server.port()), "any"));
  server.stop();
  serving.join();

  EXPECT_THAT(dom, HasSubstr(R"(<body data-state="error">)"));
  EXPECT_THAT(dom, HasSubstr(R"(<p id="error" role="alert">Could not load the dashboard data: )"
                             R"(/admin/)"));
  EXPECT_THAT(dom, HasSubstr(R"( answered HTTP 500: internal error.</p>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<main id="panels" hidden="">)"));
  EXPECT_THAT(dom, Not(HasSubstr("<td")));
}

// ---- A fleet, in one browser ------------------------------------------------------------------

// Four agents, three applications (two the agent targets, one it does not), six kinds, and 56
// incidents: more than one page of the list. The alert is as long as the companion's.
constexpr std::string_view kFleetTokens =
    "token-alice-0123456789 alice\ntoken-bob-0123456789 bob\n"
    "token-carol-0123456789 carol\ntoken-dave-0123456789 dave\n";
constexpr std::string_view kCodex = "com.openai.codex";
constexpr std::string_view kNotes = "com.example.notes";
constexpr std::string_view kBreakage =
    "Composer unreadable for over 30s in com.anthropic.claudefordesktop — presumed UI-selector "
    "breakage. Sends are being blocked until this resolves.";
constexpr int kDavesMasks = 48;
constexpr int kDesktopWidth = 1366, kDesktopHeight = 900;

// The requests each agent's daemon relays, in order.
std::vector<std::pair<std::string, std::vector<ipcRequest>>> fleetRequests() {
  const std::string claude(kClaude), codex(kCodex), notes(kNotes);
  const auto inspect = [](const std::string& app, std::string text) {
    return ipcRequest{"inspect", app, "C", std::move(text), ""};
  };
  const auto blocked = [](const std::string& app, std::string reason) {
    return ipcRequest{"blocked", app, "", "", "", std::move(reason), ""};
  };
  std::vector<ipcRequest> dave;
  for (int i = 0; i < kDavesMasks; ++i) {
    dave.push_back(inspect(codex, "ticket " + std::to_string(i) + " for dave@example.com"));
  }
  return {{"token-alice-0123456789",
           {inspect(claude, "How do I sort a list in Python?"),
            inspect(claude, "Mail jane@example.com the card 4539 5787 6362 1486"),
            inspect(claude, "deploy with AKIAZ3MHGQW7XPL5RT2N"),
            blocked(claude, "composer_unreadable"),
            {"alert", claude, "", std::string(kBreakage), ""}}},
          {"token-bob-0123456789",
           {inspect(codex, "My SSN: 536-22-8341"),
            inspect(codex, "Wire it to DE89 3704 0044 0532 0130 00")}},
          {"token-carol-0123456789",
           {inspect(claude, "Call me on +44 20 7946 0958"), blocked(codex, "no_verdict"),
            inspect(notes, "reach ops@example.org")}},
          {"token-dave-0123456789", dave}};
}

// The columns of the incident list after the time, row by row, as JSON.
constexpr std::string_view kIncidentRows =
    "JSON.stringify([...document.querySelectorAll('#incident-list tbody tr')]"
    ".map((row) => [...row.cells].slice(1).map((cell) => cell.textContent)))";

std::string chooseScript(std::string_view id, std::string_view value) {
  return "(() => { const field = document.getElementById('" + std::string(id) +
         "'); field.value = '" + std::string(value) +
         "'; field.dispatchEvent(new Event('change')); return true; })()";
}

std::string summaryIs(std::string_view text) {
  return "document.getElementById('incident-summary').textContent === '" + std::string(text) + "'";
}

class DashboardOnAFleet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::ofstream(*dir_ / "tokens") << kFleetTokens;
    ::chmod((*dir_ / "tokens").c_str(), 0600);
    plane_ = new ControlPlaneProcess(*dir_, std::string(kAdminToken));
    if (plane_->port == 0) return;
    for (const auto& [token, requests] : fleetRequests()) {
      DaemonProcess daemon(*dir_, plane_->baseURL(), token);
      for (const auto& request : requests) {
        UnixClient client(daemon.socketPath());
        client.send(ipc::requestLine(request));
        client.readLine();
      }
      daemon.stop();
    }
    httplib::Client admin(plane_->baseURL());
    const auto listed = admin.Get("/admin/incidents?limit=1",
                                  {{"Authorization", "Bearer " + std::string(kAdminToken)}});
    seeded_ = listed && listed->body.starts_with(R"({"total":56,)");
    browser_ = new HeadlessChromium(ML_CHROMIUM_PROGRAM, *dir_, kDesktopWidth, kDesktopHeight,
                                    "Europe/Paris");
    std::filesystem::create_directories(ML_ARTEFACT_DIR);
  }

  static void TearDownTestSuite() {
    delete browser_;
    delete plane_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(seeded_ && browser_) << "the fleet could not be seeded";
    browser().resize(kDesktopWidth, kDesktopHeight, false);
    openDashboard();
  }

  // A page loaded afresh: from the dashboard's own address, whose fragment the page removed,
  // another fragment alone would not load it again.
  static void openDashboard() {
    browser().navigate("about:blank");
    browser().navigate(dashboardURL(plane_->baseURL(), kAdminToken));
    ASSERT_TRUE(browser().waitFor("document.body.dataset.state === 'loaded'"));
  }

  static HeadlessChromium& browser() { return *browser_; }

  static void showIncidents() {
    browser().evaluate("document.getElementById('show-incidents').click()");
    ASSERT_TRUE(browser().waitFor(summaryIs("Incidents 1–50 of 56, newest first.")));
  }

  static void screenshot(const std::string& name) {
    const std::string path = std::string(ML_ARTEFACT_DIR) + "/" + name;
    browser().screenshot(path);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    std::cout << "dashboard screenshot: " << path << "\n";
  }

  static inline TempDir* dir_ = nullptr;
  static inline ControlPlaneProcess* plane_ = nullptr;
  static inline HeadlessChromium* browser_ = nullptr;
  static inline bool seeded_ = false;
};

TEST_F(DashboardOnAFleet, IncidentsPageAndFilterByAgentApplicationActionKindAndSearch) {
  showIncidents();
  browser().evaluate("document.getElementById('older').click()");
  ASSERT_TRUE(browser().waitFor(summaryIs("Incidents 51–56 of 56, newest first.")));
  EXPECT_EQ(browser().evaluate("document.getElementById('older').disabled"), "true");
  EXPECT_EQ(
      browser().text(std::string(kIncidentRows)),
      R"([["carol","Claude.app com.anthropic.claudefordesktop","mask","Phone number",)"
      R"("medium","Control plane policy"],)"
      R"x(["bob","ChatGPT.app (Codex) com.openai.codex","mask","Bank account number (IBAN)",)x"
      R"("medium","Control plane policy"],)"
      R"(["bob","ChatGPT.app (Codex) com.openai.codex","mask","US social security number",)"
      R"("medium","Control plane policy"],)"
      R"(["alice","Claude.app com.anthropic.claudefordesktop","block","not inspected","unknown",)"
      R"("On the Mac: message box unreadable"],)"
      R"(["alice","Claude.app com.anthropic.claudefordesktop","block","AWS access key ID",)"
      R"("high","Control plane policy"],)"
      R"(["alice","Claude.app com.anthropic.claudefordesktop","mask",)"
      R"("Email address, Payment card number","medium","Control plane policy"]])")
      << "the oldest six, after dave's 48 and carol's last two";
  browser().evaluate("document.getElementById('newer').click()");
  ASSERT_TRUE(browser().waitFor(summaryIs("Incidents 1–50 of 56, newest first.")));

  struct Case {
    std::string script;
    std::string summary;
    std::string rows;  // empty: not compared
  };
  const Case cases[] = {
      {chooseScript("filter-kind", "us_ssn"), "Incidents 1–1 of 1, newest first.",
       R"([["bob","ChatGPT.app (Codex) com.openai.codex","mask","US social security number",)"
       R"("medium","Control plane policy"]])"},
      {chooseScript("filter-kind", ""), "Incidents 1–50 of 56, newest first.", ""},
      {chooseScript("filter-app", std::string(kNotes)), "Incidents 1–1 of 1, newest first.",
       R"([["carol","com.example.notes","mask","Email address","medium",)"
       R"("Control plane policy"]])"},
      {chooseScript("filter-app", ""), "Incidents 1–50 of 56, newest first.", ""},
      {chooseScript("filter-agent", "alice"), "Incidents 1–3 of 3, newest first.", ""},
      {chooseScript("filter-action", "mask"), "Incidents 1–1 of 1, newest first.",
       R"([["alice","Claude.app com.anthropic.claudefordesktop","mask",)"
       R"("Email address, Payment card number","medium","Control plane policy"]])"},
      {chooseScript("filter-agent", ""), "Incidents 1–50 of 53, newest first.", ""},
      {chooseScript("filter-action", "") +
           " && (document.getElementById('filter-search').value = 'CAR', "
           "document.getElementById('incident-filters').requestSubmit(), true)",
       "Incidents 1–3 of 3, newest first.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    browser().evaluate(c.script);
    ASSERT_TRUE(browser().waitFor(summaryIs(c.summary)))
        << browser().text("document.getElementById('incident-summary').textContent");
    if (!c.rows.empty()) {
      EXPECT_EQ(browser().text(std::string(kIncidentRows)), c.rows);
    }
  }
  // A kind by its name, with its identifier in the tooltip; never a value of a prompt.
  EXPECT_EQ(browser().text("document.querySelector('#incident-list span.kind[title=\"phone\"]')"
                           ".textContent"),
            "Phone number");
  const std::string page = browser().text("document.body.innerHTML");
  for (std::string_view value : {"7946", "jane@example.com", "AKIAZ3MHGQW7XPL5RT2N", "536-22"})
    EXPECT_THAT(page, Not(HasSubstr(std::string(value))));
  screenshot("incidents-filtered.png");
}

TEST_F(DashboardOnAFleet, TheExportHoldsWhatTheFilterShowsAndTheTokenStaysOutOfAddresses) {
  showIncidents();
  browser().evaluate(chooseScript("filter-agent", "alice"));
  ASSERT_TRUE(browser().waitFor(summaryIs("Incidents 1–3 of 3, newest first.")));
  const std::string downloads = *dir_ / "downloads";
  std::filesystem::create_directories(downloads);
  browser().saveDownloadsIn(downloads);
  browser().evaluate("document.getElementById('export').click()");
  ASSERT_TRUE(browser().waitFor(
      "document.getElementById('export-status').textContent.startsWith('Saved incidents-')"));
  const auto saved = [&]() -> std::string {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
        if (entry.path().extension() == ".csv") return entry.path();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }();
  ASSERT_FALSE(saved.empty()) << "no file was downloaded";
  EXPECT_THAT(saved, ::testing::MatchesRegex(R"(.*/incidents-[0-9]{8}T[0-9]{6}Z\.csv)"));
  std::ifstream file(saved, std::ios::binary);
  const std::string csv(std::istreambuf_iterator<char>(file), {});

  httplib::Client admin(plane_->baseURL());
  const auto expected = admin.Get("/admin/incidents.csv?agent=alice",
                                  {{"Authorization", "Bearer " + std::string(kAdminToken)}});
  ASSERT_TRUE(expected);
  EXPECT_EQ(csv, expected->body);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
  EXPECT_THAT(csv, Not(HasSubstr("bob")));

  const std::string addresses = browser().evaluate(
      "JSON.stringify(performance.getEntriesByType('resource').map((entry) => entry.name))");
  EXPECT_THAT(addresses, HasSubstr("/admin/incidents.csv?since="));
  EXPECT_THAT(addresses, Not(HasSubstr(std::string(kAdminToken))));
}

TEST_F(DashboardOnAFleet, ARefreshThatFailsLeavesWhatIsShownMarkedAsNotCurrent) {
  const std::string legend = "document.getElementById('legend').textContent";
  const std::string before = browser().text(legend);
  EXPECT_EQ(before, "allow: 1mask: 53block: 3")
      << "the sends the companion blocked itself are counted with the policy's";
  browser().failRequests("*/admin/*");
  browser().evaluate(chooseScript("period", "week"));
  ASSERT_TRUE(browser().waitFor("document.body.dataset.state === 'stale'"));
  EXPECT_EQ(browser().evaluate("document.getElementById('panels').hidden"), "false");
  EXPECT_EQ(browser().text(legend), before);
  EXPECT_THAT(browser().text("document.getElementById('error').textContent"),
              ::testing::StartsWith("Could not refresh the dashboard data: the control plane "
                                    "cannot be reached. Showing the data of "));
  EXPECT_THAT(browser().text("document.getElementById('updated').className"), "muted stale");
  screenshot("stale-after-failed-refresh.png");

  browser().failRequests("");
  browser().evaluate(chooseScript("period", "day"));
  ASSERT_TRUE(browser().waitFor("document.body.dataset.state === 'loaded'"));
  EXPECT_EQ(browser().evaluate("document.getElementById('error').hidden"), "true");
  EXPECT_EQ(browser().text("document.getElementById('updated').className"), "muted");
}

// Every word of an application's name and bundle identifier shown on one line.
constexpr std::string_view kNoWordBroken = R"((() => {
  for (const td of document.querySelectorAll('td.app')) {
    if (td.getClientRects().length === 0) continue;
    const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const word of node.data.matchAll(/[^\s.]+/g)) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        if (range.getClientRects().length !== 1) return td.textContent;
      }
    }
  }
  return 'none broken';
})())";

TEST_F(DashboardOnAFleet, OnAPhoneEveryAlertsMessageIsOnTheScreenAndNoNameBreaksInsideAWord) {
  browser().resize(390, 844, true);
  openDashboard();
  const std::string message = "document.querySelector('#alert-groups td.message')";
  EXPECT_EQ(browser().text(message + ".textContent"), kBreakage);
  EXPECT_EQ(browser().evaluate("(() => { const box = " + message +
                               ".getBoundingClientRect(); return box.left >= 0 && box.right <= "
                               "innerWidth && box.width > 200; })()"),
            "true");
  EXPECT_EQ(browser().evaluate("document.documentElement.scrollWidth <= innerWidth"), "true")
      << "nothing reaches beyond the screen's width";
  EXPECT_EQ(browser().text(std::string(kNoWordBroken)), "none broken");
  screenshot("narrow.png");

  browser().evaluate("document.getElementById('show-incidents').click()");
  ASSERT_TRUE(browser().waitFor(summaryIs("Incidents 1–50 of 56, newest first.")));
  EXPECT_EQ(browser().evaluate("document.documentElement.scrollWidth <= innerWidth"), "true");
  EXPECT_EQ(browser().text(std::string(kNoWordBroken)), "none broken");
  screenshot("narrow-incidents.png");
}

TEST_F(DashboardOnAFleet, TheOverviewShowsItsTimeZoneANumbersTableAndAxisLabelsThatFit) {
  EXPECT_THAT(browser().text("document.getElementById('timezone').textContent"),
              ::testing::MatchesRegex(R"(Times in Europe/Paris \(UTC\+0[12]:00\))"));
  EXPECT_EQ(browser().text("document.querySelector('#kinds span.kind[title=\"us_ssn\"]')"
                           ".textContent"),
            "US social security number");
  EXPECT_EQ(browser().evaluate("document.querySelector('#chart-numbers summary').tabIndex"), "0")
      << "the table of numbers opens from the keyboard";
  EXPECT_EQ(browser().text(R"((() => {
      const sums = [0, 0, 0];
      for (const row of document.querySelectorAll('#chart-table tbody tr')) {
        for (let i = 0; i < 3; ++i) sums[i] += Number(row.cells[i + 1].textContent);
      }
      return sums.join(' ');
    })())"),
            "1 53 3")
      << "the table holds the chart's numbers: allow, mask and block";

  for (const auto& [period, labels] :
       {std::pair<std::string, std::string>{
            "day", "^([0-9]{2}:00|(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [0-9]{2}-[0-9]{2})$"},
        {"week", "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [0-9]{2}-[0-9]{2}$"}}) {
    SCOPED_TRACE(period);
    browser().evaluate("document.getElementById('chart').replaceChildren()");
    browser().evaluate(chooseScript("period", period));
    ASSERT_TRUE(browser().waitFor("document.querySelector('#chart svg')"));
    EXPECT_EQ(browser().evaluate(R"((() => {
      const labels = [...document.querySelectorAll('#chart svg > text[text-anchor="middle"]')];
      return labels.length >= 5 && labels.every((label) => {
        const box = label.getBBox();
        return box.x >= 0 && box.x + box.width <= 1000 && new RegExp(')" +
                                 labels + R"(').test(label.textContent);
      });
    })())"),
              "true");
  }
  screenshot("overview-week.png");
}

}  // namespace
}  // namespace ml
