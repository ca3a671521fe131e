// The run-loop and dispatch families, run on any machine against a fake of the Core Foundation
// and libdispatch calls they make. The fake main queue runs its blocks when a test drains it; a
// cancelled source runs its cancel handler at once.

#include "agent/companion/platform/macos/main_thread.h"

#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/companion/platform/macos/tap.h"

struct __CFMachPort {
  bool invalidated = false;
};
struct __CFRunLoopSource {
  CFMachPortRef port = nullptr;
  CFIndex order = -1;
};
struct __CFRunLoop {
  std::vector<std::pair<CFRunLoopSourceRef, CFRunLoopMode>> sources;
  int runs = 0;
};
struct __CFString {};
struct dispatch_source_type_s {};

namespace {

struct Source {
  dispatch_source_type_t type = nullptr;
  dispatch_queue_t queue = nullptr;
  dispatch_time_t start = 0;
  std::uint64_t interval = 0;
  std::uint64_t leeway = 0;
  void* context = nullptr;
  dispatch_function_t handler = nullptr;
  dispatch_function_t cancelHandler = nullptr;
  bool resumed = false;
  bool cancelled = false;
};

struct Fake {
  std::map<const void*, int> references;
  std::map<const void*, int> dispatchReleases;
  __CFRunLoopSource runLoopSource;
  __CFRunLoop runLoop;
  // libdispatch's objects cannot be made outside the library: the fake's are addresses of its own.
  std::byte serialQueueBytes{};
  dispatch_queue_t serialQueue() { return reinterpret_cast<dispatch_queue_t>(&serialQueueBytes); }
  std::string label;
  dispatch_queue_attr_t attribute = reinterpret_cast<dispatch_queue_attr_t>(1);
  std::vector<std::pair<void*, dispatch_function_t>> mainQueueWork;
  std::byte sourceBytes{};
  dispatch_source_t sourceObject() { return reinterpret_cast<dispatch_source_t>(&sourceBytes); }
  Source source;
};

Fake* fake = nullptr;
__CFString commonModes;

}  // namespace

extern "C" {
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFRunLoopMode kCFRunLoopCommonModes = &commonModes;
const struct dispatch_source_type_s _dispatch_source_type_timer {};

CFTypeRef CFRetain(CFTypeRef cf) {
  ++fake->references[cf];
  return cf;
}
void CFRelease(CFTypeRef cf) {
  --fake->references[cf];
}
void CFMachPortInvalidate(CFMachPortRef port) {
  port->invalidated = true;
}
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port,
                                                 CFIndex order) {
  fake->runLoopSource = {port, order};
  fake->references[&fake->runLoopSource] = 1;
  return &fake->runLoopSource;
}
CFRunLoopRef CFRunLoopGetCurrent(void) {
  return &fake->runLoop;
}
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  rl->sources.emplace_back(source, mode);
}
void CFRunLoopRun(void) {
  ++fake->runLoop.runs;
}

// A Mac's libdispatch defines the main queue, which no program can: only the fake's link off
// Apple needs one.
#if !defined(__APPLE__)
struct dispatch_queue_s _dispatch_main_q;
#endif
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) noexcept {
  fake->label = label;
  fake->attribute = attr;
  return fake->serialQueue();
}
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) noexcept {
  if (queue == dispatch_get_main_queue()) fake->mainQueueWork.emplace_back(context, work);
}
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) noexcept {
  if (queue == dispatch_get_main_queue()) work(context);
}
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) noexcept {
  return when + static_cast<dispatch_time_t>(delta);
}
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t, uintptr_t,
                                         dispatch_queue_t queue) noexcept {
  fake->source.type = type;
  fake->source.queue = queue;
  return fake->sourceObject();
}
void dispatch_source_set_timer(dispatch_source_t, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) noexcept {
  fake->source.start = start;
  fake->source.interval = interval;
  fake->source.leeway = leeway;
}
void dispatch_source_set_event_handler_f(dispatch_source_t, dispatch_function_t handler) noexcept {
  fake->source.handler = handler;
}
void dispatch_source_set_cancel_handler_f(dispatch_source_t, dispatch_function_t handler) noexcept {
  fake->source.cancelHandler = handler;
}
void dispatch_source_cancel(dispatch_source_t) noexcept {
  fake->source.cancelled = true;
  fake->source.cancelHandler(fake->source.context);
}
void dispatch_set_context(dispatch_object_t, void* context) noexcept {
  fake->source.context = context;
}
void dispatch_resume(dispatch_object_t) noexcept {
  fake->source.resumed = true;
}
void dispatch_release(dispatch_object_t object) noexcept {
  ++fake->dispatchReleases[object];
}
}  // extern "C"

namespace ml::companion::macos {
namespace {

class MacMainThreadTest : public ::testing::Test {
 protected:
  MacMainThreadTest() { fake = &state; }
  ~MacMainThreadTest() override { fake = nullptr; }

  void drainMainQueue() {
    for (const auto& [context, work] : std::exchange(state.mainQueueWork, {})) work(context);
  }

  Fake state;
  MainThread mainThread;
  Dispatch dispatch;
};

TEST_F(MacMainThreadTest, TheTapsSourceJoinsTheCurrentRunLoopInTheCommonModes) {
  __CFMachPort port;
  state.references[&port] = 1;
  {
    const platform::Tap tap(
        std::make_shared<TapObject>(CfRef<CFMachPortRef>::adopt(&port), nullptr));
    const auto source = mainThread.createRunLoopSource(tap);
    EXPECT_EQ(state.runLoopSource.port, &port);
    EXPECT_EQ(state.runLoopSource.order, 0);
    mainThread.addToCurrentRunLoop(source);
    EXPECT_THAT(state.runLoop.sources,
                ::testing::ElementsAre(std::pair(&state.runLoopSource, kCFRunLoopCommonModes)));
    mainThread.runCurrentRunLoop();
    EXPECT_EQ(state.runLoop.runs, 1);
  }
  EXPECT_EQ(state.references[&state.runLoopSource], 0);
  EXPECT_EQ(state.references[&port], 0);
}

TEST_F(MacMainThreadTest, AnAsynchronousBlockRunsOnceWhenTheMainQueueGetsToIt) {
  auto token = std::make_shared<int>(0);
  mainThread.asyncOnMain([token] { ++*token; });
  EXPECT_EQ(*token, 0);
  drainMainQueue();
  EXPECT_EQ(*token, 1);
  EXPECT_EQ(token.use_count(), 1) << "the block is freed once it has run";
}

TEST_F(MacMainThreadTest, ASynchronousBlockHasRunOnTheMainQueueWhenTheCallReturns) {
  int runs = 0;
  mainThread.syncOnMain([&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST_F(MacMainThreadTest, ASerialQueueIsMadeWithItsLabelAndReleasedWithItsLastHandle) {
  {
    const auto queue = dispatch.createSerialQueue("com.marrowlinden.discovery");
    const auto copy = queue;
    EXPECT_EQ(state.label, "com.marrowlinden.discovery");
    EXPECT_EQ(state.attribute, nullptr) << "DISPATCH_QUEUE_SERIAL is a null attribute";
    EXPECT_EQ(state.dispatchReleases[state.serialQueue()], 0);
  }
  EXPECT_EQ(state.dispatchReleases[state.serialQueue()], 1);
}

TEST_F(MacMainThreadTest, ATimerStartsNowRepeatsAndFreesItsHandlerAfterCancelling) {
  auto token = std::make_shared<int>(0);
  {
    const auto queue = dispatch.createSerialQueue("q");
    const auto timer = dispatch.startRepeatingTimer(queue, platform::Seconds(1.0),
                                                    platform::Seconds(0), [token] { ++*token; });
    EXPECT_EQ(state.source.type, DISPATCH_SOURCE_TYPE_TIMER);
    EXPECT_EQ(state.source.queue, state.serialQueue());
    EXPECT_EQ(state.source.start, DISPATCH_TIME_NOW);
    EXPECT_EQ(state.source.interval, 1'000'000'000u);
    EXPECT_EQ(state.source.leeway, 0u);
    EXPECT_TRUE(state.source.resumed);
    state.source.handler(state.source.context);
    state.source.handler(state.source.context);
    EXPECT_EQ(*token, 2);
  }
  EXPECT_TRUE(state.source.cancelled);
  EXPECT_EQ(state.dispatchReleases[state.sourceObject()], 1);
  EXPECT_EQ(token.use_count(), 1) << "the handler is freed by the cancel handler";
}

}  // namespace
}  // namespace ml::companion::macos
