// The dashboard in a real browser: headless Chromium loads the page from the control plane
// process, after the real daemon has relayed inspections and an alert to it, and the test reads
// the document the page's script built.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "agent/common/ipc_messages.h"
#include "agent/common/json.h"
#include "control-plane/control_plane.h"
#include "control-plane/dashboard.h"
#include "control-plane/http_api.h"
#include "control-plane/service.h"
#include "control-plane/storage.h"
#include "control-plane/tokens.h"
#include "tests/support/browser_page.h"
#include "tests/support/child_process.h"
#include "tests/support/control_plane_process.h"
#include "tests/support/daemon_process.h"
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
    client.send(json::encode(request, json::Escaping::plain) + "\n");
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
  EXPECT_THAT(dom, HasSubstr("<td>alice</td><td>com.openai.chat</td><td class=\"message\">"
                             "Composer &lt;b&gt;unreadable&lt;/b&gt; &amp; &lt;img src=x&gt; "
                             "for 30 s</td>"));
  EXPECT_THAT(dom, Not(HasSubstr("<img")));
  // The chart's totals by action, and the counts by application.
  EXPECT_THAT(dom, HasSubstr(R"(<li class="allow">allow: 1</li><li class="mask">mask: 2</li>)"
                             R"(<li class="block">block: 1</li>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<rect )"));
  EXPECT_THAT(dom, AllOf(HasSubstr("<td>com.anthropic.claudefordesktop</td><td class=\"num\">1</td>"
                                   "<td class=\"num\">1</td><td class=\"num\">0</td>"),
                         HasSubstr("<td>com.openai.chat</td><td class=\"num\">0</td>"
                                   "<td class=\"num\">1</td><td class=\"num\">1</td>")));
  EXPECT_THAT(dom, AllOf(HasSubstr(R"(<td>email</td><td class="num">2</td>)"),
                         HasSubstr(R"(<td>payment_card</td><td class="num">1</td>)"),
                         HasSubstr(R"(<td>aws_access_key</td><td class="num">1</td>)")));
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
      R"(<tbody><tr class="active"><td class="time" title="[-0-9T:]+Z">[-0-9 :]+</td>)"
      R"(<td>alice</td><td>com.openai.chat</td><td class="message">Composer unreadable for 30 s</td>)"
      R"(<td class="num">3</td><td class="time" title="[-0-9T:]+Z">[-0-9 :]+</td>)"
      R"(<td class="state"><span class="active">Active</span>)"
      R"(<button type="button">Acknowledge</button></td></tr>)");
  EXPECT_TRUE(std::regex_search(acknowledgedDom, active)) << acknowledgedDom;
  const std::regex byAdmin(
      R"(<tr class="acknowledged">.*<td>alice</td><td>com.anthropic.claudefordesktop</td>)"
      R"(<td class="message">Paste of 3 MB suppressed</td><td class="num">1</td>)"
      R"(.*<td class="state">Acknowledged by admin, [-0-9 :]+</td></tr></tbody>)");
  EXPECT_TRUE(std::regex_search(acknowledgedDom, byAdmin)) << acknowledgedDom;

  {
    DaemonProcess daemon(dir_, plane.baseURL(), std::string(kAgentToken));
    ask(daemon, {"alert", std::string(kClaude), "", paste, ""});
    EXPECT_EQ(daemon.stop(), 0);
  }
  const std::string againDom = dumpDom(dashboardURL(plane.baseURL(), kAdminToken));
  const std::regex again(
      R"(<tr class="active">.*<td class="message">Paste of 3 MB suppressed</td>)"
      R"(<td class="num">2</td>.*<td class="state"><span class="active">Active</span>)"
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

  testing::BrowserPage page(ML_CHROMIUM_PROGRAM, chromiumArguments(dir_), dir_ / "chromium.err",
                            dashboardURL(plane.baseURL(), kCarolToken));
  // Waits of up to 10 s in the page, for the table and then for the answer to the click.
  const std::string rows = page.evaluate(R"((async () => {
    const until = async (found) => {
      for (let tries = 0; tries < 400 && !found(); ++tries) {
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      return found();
    };
    const button = () => document.querySelector("#alert-groups tr.active button");
    if (!await until(button)) return "no button: " + document.body.dataset.state;
    button().click();
    if (!await until(() => document.querySelector("#alert-groups tr.acknowledged"))) {
      return "not acknowledged: " + document.querySelector("#alert-groups tbody").outerHTML;
    }
    return document.querySelector("#alert-groups tbody").outerHTML;
  })())");
  const std::regex acknowledged(
      R"(^<tbody><tr class="acknowledged">.*<td class="message">Composer unreadable for 30 s</td>)"
      R"(<td class="num">2</td>.*<td class="state">Acknowledged by carol, [-0-9 :]+</td></tr></tbody>$)");
  EXPECT_TRUE(std::regex_match(rows, acknowledged)) << rows;
  EXPECT_TRUE(plane.process->waitForOutput(
      " [admin] carol POST /admin/alert-groups/acknowledge?group=1&through=2 204\n"));
}

// Every agent of the tokens file is listed: one never heard from, and one whose last word, long
// ago, is in the database from an earlier run, stand out above the one that reports.
TEST_F(DashboardBrowserTest, TheFleetShowsTheAgentsNeverHeardFromAndTheSilentOnes) {
  std::ofstream(dir_ / "tokens") << kAgentToken << " alice\n"
                                 << "agent-token-bob-0123456789 bob\n"
                                 << "agent-token-carol-0123456789 carol\n";
  {
    auto storage = cp::Storage::open(dir_ / "cp.db");
    ASSERT_TRUE(storage.ok()) << storage.error().message;
    const cp::UnixSeconds threeDaysAgo = cp::systemClock() - 3 * 24 * 3600;
    ASSERT_FALSE((*storage)->recordInspections(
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
  for (const auto path : {cp::kAdminAlertsPath, cp::kAdminInspectionsPath, cp::kAdminKindsPath,
                          cp::kAdminAgentsPath, cp::kAdminAlertGroupsPath, cp::kAdminFleetPath}) {
    routes.push_back({"GET", std::string(path), [](const cp::HttpRequest&) {
                        return cp::jsonError(500, cp::kInternalError);
                      }});
  }
  cp::Settings settings;
  cp::HttpServer server(cp::serverOptionsOf(settings), std::move(routes));
  ASSERT_FALSE(server.bind("127.0.0.1", 0));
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

}  // namespace
}  // namespace ml
