/*
 * Runs main-thread blocks and timer ticks in turns, one at a time. settle finishes the current
 * tick, empties the queue and starts the next due tick until none is left, and advance repeats
 * this at each deadline of the virtual clock. A tick that calls syncOnMain queues its block and
 * stops; driveTick serves the queue up to that block before it resumes the tick. The mutex guards
 * the queue, the attached taps and the timers, and is released before a block runs, so blocks can
 * queue more.
 */
#include "agent/companion/platform/sim/main_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ml::companion::sim {
namespace {

struct SimRunLoopSource final : platform::Object {
  explicit SimRunLoopSource(platform::Tap tap) : tap(std::move(tap)) {}

  const platform::Tap tap;
};

// Holds just the label for the trace; handlers are run as ticks, not by this object.
struct SimQueue final : platform::Object {
  explicit SimQueue(std::string label) : label(std::move(label)) {}

  const std::string label;
};

// An empty handle: the schedule and the handler live in timers_.
struct SimTimer final : platform::Object {};

// Misuse that would hang or crash the real process ends the test run at once, with the reason.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "simulated desktop: %s\n", what);
  std::abort();
}

}  // namespace

platform::RunLoopSource MainLoop::createRunLoopSource(const platform::Tap& tap) {
  trace_.add("create run-loop source");
  return platform::RunLoopSource(std::make_shared<SimRunLoopSource>(tap));
}

void MainLoop::addToCurrentRunLoop(const platform::RunLoopSource& source) {
  requireMainThread("a run-loop source added off the main thread never fires here");
  trace_.add("add run-loop source");
  std::lock_guard lock(mutex_);
  attached_.push_back(dynamic_cast<const SimRunLoopSource&>(source.object()).tap);
}

void MainLoop::runCurrentRunLoop() {
  requireMainThread("the main run loop runs on the main thread only");
  trace_.add("run run loop");
  settle();
  if (runLoopBody_) {
    runLoopBody_();
    settle();
  }
}

void MainLoop::setRunLoopBody(platform::Block body) {
  runLoopBody_ = std::move(body);
}

void MainLoop::asyncOnMain(platform::Block block) {
  trace_.add("main queue async");
  queueInput(std::move(block));
}

void MainLoop::syncOnMain(platform::Block block) {
  trace_.add("main queue sync");
  // Tested before the tick lookup so that each misuse ends with its own reason.
  if (std::this_thread::get_id() == mainThread_) {
    misuse("dispatch_sync to the main queue from the main thread never returns");
  }
  Tick* tick = Tick::current();
  if (tick == nullptr) {
    misuse(
        "dispatch_sync to the main queue from a thread that no timer of this desktop runs on "
        "would wait forever: only ticks take turns with the main thread");
  }
  // Capturing `block` by reference works because the caller stays in handOver below until the
  // block has run. The flag is set after the block, which tells serveHandOver to stop exactly
  // there.
  queueInput([this, &block] {
    block();
    handOverServed_ = true;
  });
  tick->handOver();
}

platform::Queue MainLoop::createSerialQueue(std::string_view label) {
  trace_.add(fmt::format("create queue {}", label));
  return platform::Queue(std::make_shared<SimQueue>(std::string(label)));
}

platform::Timer MainLoop::startRepeatingTimer(const platform::Queue& queue,
                                              platform::Seconds interval, platform::Seconds leeway,
                                              platform::Block handler) {
  trace_.add(fmt::format("start timer on {} every {}s, leeway {}s",
                         dynamic_cast<const SimQueue&>(queue.object()).label, interval.count(),
                         leeway.count()));
  // startDueTick steps a timer's deadline forward until it passes the present; without a positive
  // interval that loop would not end.
  if (interval <= platform::Seconds::zero()) {
    misuse("a repeating timer without a positive interval would fire without end");
  }
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  timers_.push_back({.handler = std::move(handler), .interval = interval, .first = now});
  return platform::Timer(std::make_shared<SimTimer>());
}

void MainLoop::settle() {
  requireMainThread("only the main thread serves the main queue and fires timers");
  // A fire that comes due only through the pauses of the ticks run here waits for the next
  // settle: a tick that outlasts its period would otherwise be chased for ever.
  const auto instant = clock_.now();
  for (;;) {
    // With no stop number the tick runs to its end, including one that runTickUntilHandOver left
    // paused.
    if (tick_) driveTick(std::nullopt);
    // Blocks the tick queued run here, before another tick may start.
    runPending();
    if (!startDueTick(instant)) return;
  }
}

void MainLoop::advance(platform::Seconds duration) {
  requireMainThread("time is let pass from the main thread, which runs the ticks due");
  // Fixed before settling, so time that ticks spend sleeping counts towards `duration`. With a new
  // timer of 1 s and a duration of 2.5 s, and ticks that take no time, ticks run at 0, 1 and 2;
  // the next deadline, 3, lies past the end and the clock stops at 2.5.
  const auto end = clock_.now() + duration;
  settle();
  for (auto deadline = nextDeadline(); deadline && *deadline <= end; deadline = nextDeadline()) {
    clock_.advanceTo(*deadline);
    settle();
  }
  clock_.advanceTo(end);
}

bool MainLoop::runTickUntilHandOver(int handOver) {
  requireMainThread("ticks are run from the main thread, which serves their hand-overs");
  // For a paused tick the queue is left alone here: driveTick serves it as part of the open
  // hand-over.
  if (!tick_) {
    runPending();
    if (!startDueTick(clock_.now())) return false;
  }
  if (driveTick(handOver)) return true;
  runPending();
  return false;
}

bool MainLoop::isAttached(const platform::Tap& tap) const {
  std::lock_guard lock(mutex_);
  // Compares the identity of the objects, so separate handles to one tap match.
  return std::any_of(attached_.begin(), attached_.end(),
                     [&](const platform::Tap& t) { return &t.object() == &tap.object(); });
}

void MainLoop::queueInput(platform::Block work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
}

void MainLoop::requireMainThread(const char* what) const {
  if (std::this_thread::get_id() != mainThread_) misuse(what);
}

bool MainLoop::runOne() {
  platform::Block work;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    // Moved out and removed under the lock, then run without it, since the block may itself queue
    // work.
    work = std::move(pending_.front());
    pending_.pop_front();
  }
  work();
  return true;
}

void MainLoop::runPending() {
  // Also runs blocks that these blocks queue, until the queue is empty.
  while (runOne()) {
  }
}

std::optional<platform::WallTime> MainLoop::nextDeadline() const {
  std::lock_guard lock(mutex_);
  std::optional<platform::WallTime> earliest;
  for (const auto& timer : timers_) {
    if (!earliest || timer.deadline() < *earliest) earliest = timer.deadline();
  }
  return earliest;
}

// Multiplying the interval by a fire count keeps deadlines on the grid of the first fire. A 1 s
// timer with nextFire 1, reached at 3.5 s after its first fire, steps to 4 and yields one tick for
// the three missed fires.
bool MainLoop::startDueTick(platform::WallTime now) {
  platform::Block handler;
  {
    std::lock_guard lock(mutex_);
    RepeatingTimer* due = nullptr;
    for (auto& timer : timers_) {
      // The strict comparison gives a tie to the timer that was started first.
      if (timer.deadline() <= now && (due == nullptr || timer.deadline() < due->deadline())) {
        due = &timer;
      }
    }
    if (due == nullptr) return false;
    // Every fire due by now is this one: a timer source merges the fires it could not deliver.
    while (due->deadline() <= now) ++due->nextFire;
    // Copied, since the timer needs its handler again for later fires.
    handler = due->handler;
  }
  tick_ = std::make_unique<Tick>(std::move(handler));
  return true;
}

bool MainLoop::driveTick(std::optional<int> stopAt) {
  for (;;) {
    // Serves the hand-over a former pause left open; resuming the tick before its block has run
    // would break the promise of syncOnMain.
    if (inHandOver_) serveHandOver();
    if (tick_->resume() == Tick::Stop::end) {
      tick_.reset();
      return false;
    }
    inHandOver_ = true;
    // For stopAt 2, the first stop counts 1 and the loop serves it and resumes; the second returns
    // with its block still queued and inHandOver_ set. An empty stopAt equals no count.
    if (tick_->handOvers() == stopAt) return true;
  }
}

void MainLoop::serveHandOver() {
  // The flag is tested before each block is taken. With A, the handed-over B and C queued, A and B
  // run and C stays for later.
  while (!handOverServed_ && runOne()) {
  }
  // Reset for the tick's next hand-over, which would otherwise count as served before its block
  // ran.
  handOverServed_ = false;
  inHandOver_ = false;
}

}  // namespace ml::companion::sim
