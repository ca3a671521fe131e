#include "agent/companion/platform/macos/main_thread.h"

#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>

#include <chrono>
#include <memory>
#include <string>

#include "agent/companion/platform/macos/cf_ref.h"
#include "agent/companion/platform/macos/tap.h"

namespace ml::companion::macos {
namespace {

class RunLoopSourceObject final : public platform::Object {
 public:
  explicit RunLoopSourceObject(CfRef<CFRunLoopSourceRef> source) : source_(std::move(source)) {}

  CFRunLoopSourceRef get() const { return source_.get(); }

 private:
  CfRef<CFRunLoopSourceRef> source_;
};

class QueueObject final : public platform::Object {
 public:
  explicit QueueObject(dispatch_queue_t queue) : queue_(queue) {}
  QueueObject(const QueueObject&) = delete;
  QueueObject& operator=(const QueueObject&) = delete;
  ~QueueObject() override { dispatch_release(queue_); }

  dispatch_queue_t get() const { return queue_; }

 private:
  dispatch_queue_t queue_;
};

void runBlock(void* context) {
  (*static_cast<platform::Block*>(context))();
}

void runAndDeleteBlock(void* context) {
  const std::unique_ptr<platform::Block> block(static_cast<platform::Block*>(context));
  (*block)();
}

void deleteBlock(void* context) {
  delete static_cast<platform::Block*>(context);
}

// The timer's handler is the source's context. It is freed by the cancel handler, which
// libdispatch runs only once no event handler can still be running.
class TimerObject final : public platform::Object {
 public:
  explicit TimerObject(dispatch_source_t source) : source_(source) {}
  TimerObject(const TimerObject&) = delete;
  TimerObject& operator=(const TimerObject&) = delete;
  ~TimerObject() override {
    dispatch_source_cancel(source_);
    dispatch_release(source_);
  }

 private:
  dispatch_source_t source_;
};

std::int64_t nanoseconds(platform::Seconds duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

}  // namespace

platform::RunLoopSource MainThread::createRunLoopSource(const platform::Tap& tap) {
  const CFMachPortRef port = static_cast<const TapObject&>(tap.object()).port();
  return platform::RunLoopSource(
      std::make_shared<RunLoopSourceObject>(CfRef<CFRunLoopSourceRef>::adopt(
          CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0))));
}

void MainThread::addToCurrentRunLoop(const platform::RunLoopSource& source) {
  CFRunLoopAddSource(CFRunLoopGetCurrent(),
                     static_cast<const RunLoopSourceObject&>(source.object()).get(),
                     kCFRunLoopCommonModes);
}

void MainThread::runCurrentRunLoop() {
  CFRunLoopRun();
}

void MainThread::asyncOnMain(platform::Block block) {
  dispatch_async_f(dispatch_get_main_queue(), new platform::Block(std::move(block)),
                   runAndDeleteBlock);
}

void MainThread::syncOnMain(platform::Block block) {
  dispatch_sync_f(dispatch_get_main_queue(), &block, runBlock);
}

platform::Queue Dispatch::createSerialQueue(std::string_view label) {
  return platform::Queue(std::make_shared<QueueObject>(
      dispatch_queue_create(std::string(label).c_str(), DISPATCH_QUEUE_SERIAL)));
}

platform::Timer Dispatch::startRepeatingTimer(const platform::Queue& queue,
                                              platform::Seconds interval, platform::Seconds leeway,
                                              platform::Block handler) {
  const dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_TIMER, 0, 0, static_cast<const QueueObject&>(queue.object()).get());
  auto timer = std::make_shared<TimerObject>(source);
  dispatch_source_set_timer(source, dispatch_time(DISPATCH_TIME_NOW, 0),
                            static_cast<std::uint64_t>(nanoseconds(interval)),
                            static_cast<std::uint64_t>(nanoseconds(leeway)));
  dispatch_set_context(source, new platform::Block(std::move(handler)));
  dispatch_source_set_event_handler_f(source, runBlock);
  dispatch_source_set_cancel_handler_f(source, deleteBlock);
  dispatch_resume(source);
  return platform::Timer(std::move(timer));
}

}  // namespace ml::companion::macos
