// The tap callback's cost per event on the simulated desktop, against a callback that lets
// every event through at once, measured in alternating batches of the same run.
//
// keystrokes: a key in an application that is not a target, and a non-Return key in a target;
//             the companion's own work is its time per event less the bare callback's
// Return:     an intercepted Return allowed by a scripted daemon on a real socket, against the
//             bare exchange of the same line on a new connection to the same daemon

#include <fmt/format.h>

#include <string>
#include <vector>

#include "agent/companion/companion.h"
#include "agent/companion/ipc_client.h"
#include "agent/companion/platform/sim/desktop.h"
#include "bench/support/line_peer.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"
#include "bench/support/samples.h"
#include "tests/support/temp_dir.h"

namespace ml::bench {
namespace {

namespace platform = companion::platform;
using companion::sim::Desktop;
using companion::sim::EventRecord;

constexpr int kBatches = 300;
constexpr int kEventsPerBatch = 1000;
constexpr int kReturnRounds = 3000;
constexpr std::size_t kTextBytes = 2048;
constexpr double kGoalOwnWorkNanoseconds = 1000;
constexpr double kGoalReturnRatio = 1.5;
constexpr std::string_view kClaude = "com.anthropic.claudefordesktop";

// Discards the companion's lines: the benchmark times the work, not a terminal.
class NoLines final : public LineSink {
 public:
  void writeLine(std::string_view) override {}
};

// One desktop with Claude and a terminal; its tap is either the companion's or a bare one.
struct Scene {
  explicit Scene(std::string text) : text(std::move(text)) {
    claude.focus(composer);
    composer.set("AXValue", this->text);
  }

  void attach(const platform::Tap& tap) {
    desk.loop.addToCurrentRunLoop(desk.loop.createRunLoopSource(tap));
  }

  // Nanoseconds per event over one batch of the same event.
  double batch(const EventRecord& event) {
    const auto start = Clock::now();
    for (int i = 0; i < kEventsPerBatch; ++i) desk.input.inject(event);
    const double nanoseconds = microsecondsSince(start) * 1000 / kEventsPerBatch;
    desk.trace.clear();
    return nanoseconds;
  }

  // The platform calls one event makes, as the trace lists them.
  std::vector<std::string> callsFor(const EventRecord& event) {
    desk.trace.clear();
    desk.input.inject(event);
    auto calls = desk.trace.lines();
    desk.trace.clear();
    return calls;
  }

  // The composer back to the draft and the replay delivered, outside the timing.
  void settle() {
    desk.loop.settle();
    composer.set("AXValue", text);
    desk.trace.clear();
  }

  const std::string text;
  Desktop desk;
  companion::sim::App claude = desk.ui.addApplication({std::string(kClaude), 501});
  companion::sim::Node composer =
      claude.root().add("window", "AXWindow").add("composer", "AXTextArea");
  companion::sim::App terminal = desk.ui.addApplication({"com.apple.Terminal", 9});
};

struct KeystrokeFigures {
  Samples bare;
  Samples companion;
};

void keystrokes(std::string_view what, Scene& bare, Scene& withCompanion,
                const EventRecord& event) {
  KeystrokeFigures figures;
  for (int i = 0; i < kBatches; ++i) {
    if (i % 2 == 0) {
      figures.bare.add(bare.batch(event));
      figures.companion.add(withCompanion.batch(event));
    } else {
      figures.companion.add(withCompanion.batch(event));
      figures.bare.add(bare.batch(event));
    }
  }
  const double ownWork = figures.companion.median() - figures.bare.median();
  const auto calls = withCompanion.callsFor(event);
  const bool met = ownWork <= kGoalOwnWorkNanoseconds && calls.size() == 1;
  fmt::print(
      "{}: bare callback p50 {:.0f} ns, companion p50 {:.0f} ns, own work {:.0f} ns per "
      "event; platform calls per event: {} ({})\n",
      what, figures.bare.median(), figures.companion.median(), ownWork, calls.size(),
      fmt::join(calls, ", "));
  fmt::print(
      "{}tap {}: own work {:.0f} ns/event, {} platform call(s) (goal <= {:.0f} ns and the "
      "frontmost query only: {})\n",
      kSummaryPrefix, what, ownWork, calls.size(), kGoalOwnWorkNanoseconds, goalState(met));
}

void allowedReturns(Scene& scene, const LinePeer& daemon, const std::string& line) {
  Samples bare;
  Samples intercepted;
  const auto returnKey = companion::sim::keyDown(companion::RETURN_KEYCODE);
  for (int i = 0; i < kReturnRounds; ++i) {
    const auto bareRound = [&] {
      const auto start = Clock::now();
      requireAllowReply(exchangeOnNewConnection(daemon.socketPath(), line));
      bare.add(microsecondsSince(start));
    };
    const auto companionRound = [&] {
      const auto start = Clock::now();
      scene.desk.input.inject(returnKey);
      intercepted.add(microsecondsSince(start));
      scene.settle();
    };
    if (i % 2 == 0) {
      bareRound();
      companionRound();
    } else {
      companionRound();
      bareRound();
    }
  }
  const double ratio = intercepted.median() / bare.median();
  const bool met = ratio <= kGoalReturnRatio;
  fmt::print(
      "allowed Return ({}-byte text): bare exchange p50 {:.1f} us p99 {:.1f} us, "
      "intercepted p50 {:.1f} us p99 {:.1f} us, ratio p50 {:.2f}\n",
      kTextBytes, bare.median(), bare.p99(), intercepted.median(), intercepted.p99(), ratio);
  fmt::print("{}tap allowed Return: ratio p50 {:.2f} to the bare exchange (goal <= {:.2f}: {})\n",
             kSummaryPrefix, ratio, kGoalReturnRatio, goalState(met));
}

void run() {
  const std::string text = proseText(kTextBytes);
  testing::TempDir scratch;
  const LinePeer daemon(scratch / "daemon.sock", std::string(kAllowReplyLine));
  NoLines lines;
  const companion::IpcClient client(daemon.socketPath(), lines);
  companion::Settings settings;
  settings.SOCKET_PATH = daemon.socketPath();

  Scene bare(text);
  bare.attach(*bare.desk.input.tapCreate(
      platform::TapLocation::session, platform::TapPlacement::headInsert,
      platform::TapOptions::activeFilter, companion::eventMask,
      [](const platform::TapEvent&) { return platform::TapVerdict::pass; }));
  Scene withCompanion(text);
  companion::Companion agent(withCompanion.desk.platform(), client, lines, settings);
  withCompanion.attach(*agent.createTap());

  for (Scene* scene : {&bare, &withCompanion}) scene->desk.ui.bringToFront(scene->terminal);
  keystrokes("non-target keystroke", bare, withCompanion, companion::sim::keyDown(0));
  for (Scene* scene : {&bare, &withCompanion}) scene->desk.ui.bringToFront(scene->claude);
  keystrokes("non-Return key in a target", bare, withCompanion, companion::sim::keyDown(0));
  allowedReturns(withCompanion, daemon, inspectLine(text));
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
