#include "agent/companion/platform/sim/main_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace ml::companion::sim {
namespace {

struct SimRunLoopSource final : platform::Object {
  explicit SimRunLoopSource(platform::Tap tap) : tap(std::move(tap)) {}

  const platform::Tap tap;
};

struct SimQueue final : platform::Object {
  explicit SimQueue(std::string label) : label(std::move(label)) {}

  const std::string label;
};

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
  pump();
}

void MainLoop::asyncOnMain(platform::Block block) {
  trace_.add("main queue async");
  queueInput(std::move(block));
}

void MainLoop::syncOnMain(platform::Block block) {
  trace_.add("main queue sync");
  if (std::this_thread::get_id() == mainThread_) {
    misuse("dispatch_sync to the main queue from the main thread never returns");
  }
  bool done = false;
  queueInput([&] {
    block();
    std::lock_guard lock(mutex_);
    done = true;
    wake_.notify_all();
  });
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return done; });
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
  std::lock_guard lock(mutex_);
  timers_.push_back(std::move(handler));
  return platform::Timer(std::make_shared<SimTimer>());
}

bool MainLoop::isAttached(const platform::Tap& tap) const {
  std::lock_guard lock(mutex_);
  return std::any_of(attached_.begin(), attached_.end(),
                     [&](const platform::Tap& t) { return &t.object() == &tap.object(); });
}

void MainLoop::queueInput(platform::Block work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
  wake_.notify_all();
}

void MainLoop::pump() {
  requireMainThread("only the main thread serves the main queue");
  while (runOne()) {
  }
}

void MainLoop::fireTimers() {
  requireMainThread("timers are fired from the main thread, which serves the main queue");
  std::vector<platform::Block> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = timers_;
  }
  for (const auto& handler : handlers) {
    bool done = false;
    std::thread queueThread([&] {
      handler();
      std::lock_guard lock(mutex_);
      done = true;
      wake_.notify_all();
    });
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done || !pending_.empty(); });
        if (done && pending_.empty()) break;
      }
      pump();
    }
    queueThread.join();
  }
}

void MainLoop::requireMainThread(const char* what) const {
  if (std::this_thread::get_id() != mainThread_) misuse(what);
}

bool MainLoop::runOne() {
  platform::Block work;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    work = std::move(pending_.front());
    pending_.pop_front();
  }
  work();
  return true;
}

}  // namespace ml::companion::sim
