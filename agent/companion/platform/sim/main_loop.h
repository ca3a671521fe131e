#pragma once

// The main thread of the simulated desktop: its run loop, the main dispatch queue, and the
// serial queues' timers, which fall due by the virtual clock. The thread that builds the loop is
// the main thread; a scene drives it from there (settle, advance, runTickUntilHandOver).
//
// Scheduling is cooperative: main-queue blocks run only while a tick waits in a synchronous
// hand-over or after the tick has ended, in queue order, and never beside the tick's own work.
// That is one of the orders the real main queue allows, and always the same one, so one scene
// gives one trace.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/clock.h"
#include "agent/companion/platform/sim/tick.h"
#include "agent/companion/platform/sim/trace.h"

namespace ml::companion::sim {

class MainLoop final : public platform::MainThread, public platform::Dispatch {
 public:
  MainLoop(Trace& trace, VirtualClock& clock)
      : trace_(trace), clock_(clock), mainThread_(std::this_thread::get_id()) {}
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  platform::RunLoopSource createRunLoopSource(const platform::Tap& tap) override;
  void addToCurrentRunLoop(const platform::RunLoopSource& source) override;
  // The simulated desktop has no input of its own: the loop runs its body and returns, where
  // CFRunLoopRun would wait for more.
  void runCurrentRunLoop() override;
  // What the run loop does while it runs, settling before and after: a scenario plays its
  // acting lines there. Without a body the loop only settles.
  void setRunLoopBody(platform::Block body);
  void asyncOnMain(platform::Block block) override;
  // From a tick: a hand-over, the tick waiting while the main thread serves the queue up to and
  // including the block.
  void syncOnMain(platform::Block block) override;

  platform::Queue createSerialQueue(std::string_view label) override;
  // The first fire is due at once, at the current virtual time.
  platform::Timer startRepeatingTimer(const platform::Queue& queue, platform::Seconds interval,
                                      platform::Seconds leeway, platform::Block handler) override;

  // Serves the main thread until nothing is left: a paused tick goes on first; then the pending
  // main-thread work in arrival order and every tick that is due at the instant settle was
  // called, each tick to its end with the blocks it queued. Fires that fall due while a tick
  // sleeps wait for the next settle or advance, and then merge into one tick, as a dispatch
  // timer source coalesces them.
  void settle();
  // Lets `duration` of virtual time pass: the clock stops at each deadline on the way, and the
  // ticks due there run.
  void advance(platform::Seconds duration);
  // Goes on with the paused tick, or else starts the tick that is due, and pauses it when it
  // hands the main thread its `handOver`th synchronous block (counting from 1 at the tick's
  // start), before that block or anything queued ahead of it runs: the scene may then act on the
  // main thread, as input that arrives between two steps of the tick. False when no tick was due
  // or the tick ended first, having run to completion with its blocks.
  bool runTickUntilHandOver(int handOver);

  // Whether the tap's source has been added to the main run loop, so that its events flow.
  bool isAttached(const platform::Tap& tap) const;
  // Queues work for the main thread without tracing it: input arriving at the run loop.
  void queueInput(platform::Block work);
  // Ends the run when called off the main thread, naming the misuse.
  void requireMainThread(const char* what) const;

 private:
  struct RepeatingTimer {
    platform::Block handler;
    platform::Seconds interval;
    platform::WallTime first;
    std::int64_t nextFire = 0;

    platform::WallTime deadline() const { return first + interval * static_cast<double>(nextFire); }
  };

  bool runOne();
  void runPending();
  std::optional<platform::WallTime> nextDeadline() const;
  // Creates the tick of the timer that is due first by `now`, if any.
  bool startDueTick(platform::WallTime now);
  // Runs the current tick until it ends or pauses at hand-over `stopAt`; true when paused.
  bool driveTick(std::optional<int> stopAt);
  void serveHandOver();

  Trace& trace_;
  VirtualClock& clock_;
  const std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::deque<platform::Block> pending_;
  std::vector<platform::Tap> attached_;
  platform::Block runLoopBody_;
  std::vector<RepeatingTimer> timers_;
  // Main thread only: the tick that runs or is paused, whether it waits in a hand-over that the
  // main thread has not served yet, and whether the block it handed over has run.
  bool inHandOver_ = false;
  bool handOverServed_ = false;
  // Last, so that a paused tick unwinds while everything it may still call is alive.
  std::unique_ptr<Tick> tick_;
};

}  // namespace ml::companion::sim
