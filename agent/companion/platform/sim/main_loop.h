#pragma once

// The main thread of the simulated desktop: its run loop, the main dispatch queue, and the
// serial queues whose timers a scene fires. The thread that builds the loop is the main thread.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/companion/platform/platform.h"
#include "agent/companion/platform/sim/trace.h"

namespace ml::companion::sim {

class MainLoop final : public platform::MainThread, public platform::Dispatch {
 public:
  explicit MainLoop(Trace& trace) : trace_(trace), mainThread_(std::this_thread::get_id()) {}
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  platform::RunLoopSource createRunLoopSource(const platform::Tap& tap) override;
  void addToCurrentRunLoop(const platform::RunLoopSource& source) override;
  // The simulated desktop has no input of its own: the loop serves what is pending and returns
  // once nothing is left, where CFRunLoopRun would wait for more.
  void runCurrentRunLoop() override;
  void asyncOnMain(platform::Block block) override;
  void syncOnMain(platform::Block block) override;

  platform::Queue createSerialQueue(std::string_view label) override;
  platform::Timer startRepeatingTimer(const platform::Queue& queue, platform::Seconds interval,
                                      platform::Seconds leeway, platform::Block handler) override;

  // Whether the tap's source has been added to the main run loop, so that its events flow.
  bool isAttached(const platform::Tap& tap) const;
  // Queues work for the main thread without tracing it: input arriving at the run loop.
  void queueInput(platform::Block work);
  // Runs the main thread's pending work (main-queue blocks and input) in arrival order, until
  // none is left. Main thread only.
  void pump();
  // One fire of every started timer, each on a thread of its own standing for its queue, while
  // the calling main thread serves the main queue until the handler has returned and nothing
  // is pending.
  void fireTimers();
  // Ends the run when called off the main thread, naming the misuse.
  void requireMainThread(const char* what) const;

 private:
  bool runOne();

  Trace& trace_;
  const std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<platform::Block> pending_;
  std::vector<platform::Tap> attached_;
  std::vector<platform::Block> timers_;
};

}  // namespace ml::companion::sim
